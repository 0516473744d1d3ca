#pragma once

#include "platform/forms.h"

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class TTiledBitmap;

// The maker's mail address; its sites are the link tree's (tree/linktree.h).
inline constexpr const char* ContactAddress = "info@corvenna.example";

// The product, its version and the maker's addresses.
class TFM_About : public TForm
{
    Q_OBJECT
public:
    explicit TFM_About(QWidget* parent = nullptr);

    // Opens an address in the chosen browser; set by the main window.
    std::function<void(const QString& address)> OnOpenAddress;

    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* Comment = nullptr;
    QLabel* Label1 = nullptr; // the maker's site
    QLabel* Label2 = nullptr; // the home page
    QLabel* Label3 = nullptr; // the contact address
    QPushButton* OkButton = nullptr;
    TTiledBitmap* PaintBox1 = nullptr;

    // Bound to the double-click of both site labels; any other sender is ignored.
    void Label1OnDblClick(QObject* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

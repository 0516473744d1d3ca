#pragma once

#include "forms.h"

class TFM_EditLine : public TForm
{
    Q_OBJECT
public:
    explicit TFM_EditLine(QWidget* parent = nullptr);
};

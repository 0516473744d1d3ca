#pragma once

#include "forms.h"

class TFM_EditNode : public TForm
{
    Q_OBJECT
public:
    explicit TFM_EditNode(QWidget* parent = nullptr);
};

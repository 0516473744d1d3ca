#pragma once

#include "forms.h"

class TFM_About : public TForm
{
    Q_OBJECT
public:
    explicit TFM_About(QWidget* parent = nullptr);
};

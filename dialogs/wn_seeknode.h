#pragma once

#include "forms.h"

class TFM_SeekNode : public TForm
{
    Q_OBJECT
public:
    explicit TFM_SeekNode(QWidget* parent = nullptr);
};

#pragma once

#include "tree/tidy.h"

#include <QLocale>

// The order of display names for the user: by the locale's collation (so
// "Äpfel" stands beside "Apfel" in German), with the numbers in names
// compared as numbers ("file9" before "file10"). Names that are not UTF-8,
// from old tree files, are read as Latin-1.
NameOrder collatedOrder(const QLocale& locale = QLocale());

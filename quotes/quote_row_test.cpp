#include "quotes/quote_row.h"
#include <gtest/gtest.h>
TEST(QuoteRow, Placeholder) {}

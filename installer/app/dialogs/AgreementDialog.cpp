// AgreementDialog.cpp - the portable half of the agreement dialog.
#include "app/dialogs/AgreementDialog.h"

bool IsScrolledToEnd(long offsetHeight, long scrollHeight, long scrollTop)
{
    return offsetHeight >= scrollHeight - scrollTop;
}

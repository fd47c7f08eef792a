#include "ui/main/Window1.h"

// Placeholder until the record actions land.
void Window1::setupActions() {}
QString Window1::GetPersonRecordURL() { return {}; }
void Window1::ActionPersonRecord() {}
void Window1::ActionAIMRecord() {}
void Window1::ActionPortal(const QString &) {}
void Window1::ActionImpersonate() {}
QString Window1::GetUsernameFromPersonPK(const QString &) { return {}; }
void Window1::ActionEmail() {}
QString Window1::GetEmailFromPersonPK(const QString &) { return {}; }
void Window1::BuildPortalMenu() {}

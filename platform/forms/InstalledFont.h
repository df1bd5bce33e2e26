#pragma once
// Choosing a face from a list of wanted families.
//
// Asking the toolkit for a list that starts with families this desk does not
// have sends its font machinery through a fallback search for each absent
// one, again for every font made; asking by the one installed name does not.
// Window thread only (the font database is not thread-safe).

#include <QFont>
#include <QStringList>

namespace carddesk {

// The first of wanted that is installed; empty when none is. Looked up once
// per list and process.
QString FirstInstalledFamily(const QStringList &wanted);

// Gives f the first installed family of wanted, or the whole list when none
// is installed (the toolkit's fallbacks then choose, as before).
void SetWantedFamilies(QFont &f, const QStringList &wanted);

}  // namespace carddesk

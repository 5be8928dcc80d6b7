#pragma once

class QCoreApplication;

namespace b2d {

// Gives Qt's own texts (standard buttons, file dialogs, context menus) in Swedish, like the rest of the window:
// Qt's Swedish catalogue from the installation's translations folder, and the standard buttons' texts
// where that catalogue has none for them. Installs once per application; later calls do nothing.
void installSwedishQtTexts(QCoreApplication& app);

} // namespace b2d

#pragma once

#include <vector>

namespace tavi {

// The arguments for the application object: the program's own, plus "-platformtheme xdgdesktopportal" when
// the user chose no platform theme and a file chooser portal answers on the session bus. "+" then opens the
// desktop's own file dialog through the portal (the one a sandbox allows too) instead of Qt's fallback. Qt
// picks the theme while the application object is built, so this runs before it; it talks to the bus on a
// connection of its own, closed again. Without a portal Qt keeps its usual choice: its portal theme would
// hand every file dialog to a portal that is not there, and the dialog would never open. The result ends with
// a null pointer, as argv does, and its strings live as long as `argv` (or the program).
std::vector<char*> withPortalTheme(int argc, char** argv);

} // namespace tavi

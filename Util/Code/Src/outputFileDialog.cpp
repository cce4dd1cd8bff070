/*
 * Refuses a suggested name that dialog::saveNameFits rejects by returning an empty path before any
 * dialog opens; otherwise it turns the extension filter into a filter list and returns whatever
 * dialog::saveFile gives back.
 */
#include <JUX/outputFile.h>

#include <JUX/fileDialog.h>

namespace JUX {

std::filesystem::path OutputFile::saveFileDialog(const std::string& title,
                                                 const std::filesystem::path& initialPath,
                                                 const std::string& suggestedName,
                                                 const std::string& extensionFilter,
                                                 void* windowHandle) {
    if (!dialog::saveNameFits(suggestedName)) return {};
    return dialog::saveFile(title, initialPath, suggestedName, dialog::filterList(extensionFilter),
                            windowHandle);
}

} // namespace JUX

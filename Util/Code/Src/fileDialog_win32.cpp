// The file dialogs on Windows: the common open and save dialogs and the shell's folder picker.

#include <JUX/fileDialog.h>

#include <windows.h>

#include <commdlg.h>
#include <objbase.h>
#include <shobjidl.h>

#include <string>

namespace JUX::dialog {

namespace {

// FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST: existing file-system folders.
constexpr FILEOPENDIALOGOPTIONS c_folderOptions = 0x860;

// Invalid input is not an error: each broken sequence becomes U+FFFD, so a dialog still opens.
// Embedded NULs are converted like any other character.
std::wstring utf8ToWide(const std::string& text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), units);
    return wide;
}

// The open dialog hands back narrow text, which the program's code page makes UTF-8. A name
// that is not valid UTF-8 cannot be a path here, so it counts as nothing chosen.
std::filesystem::path pathFromUtf8(const char* text) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units <= 1) return {};
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), units) != units)
        return {};
    wide.pop_back();
    return wide;
}

// Releases a COM object when it goes out of scope.
template <typename T> class ComPointer {
public:
    ComPointer() = default;
    ~ComPointer() {
        if (m_object) m_object->Release();
    }
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;

    T* operator->() const { return m_object; }
    T* get() const { return m_object; }
    T** put() { return &m_object; }
    void** putVoid() { return reinterpret_cast<void**>(&m_object); }

private:
    T* m_object = nullptr;
};

// Balances a successful CoInitializeEx, also the one that finds COM already set up.
class ComApartment {
public:
    ComApartment()
        : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(m_result)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT m_result;
};

std::filesystem::path chosenFolder(IFileOpenDialog& dialog) {
    ComPointer<IShellItem> item;
    if (FAILED(dialog.GetResult(item.put()))) return {};
    PWSTR text = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &text))) return {};
    std::filesystem::path folder(text);
    CoTaskMemFree(text);
    return folder;
}

} // namespace

std::filesystem::path openFile(const std::string& title, const std::filesystem::path& initialFolder,
                               const std::string& filterList, void* owner) {
    // The folder with a pattern that matches every file, as the initial name.
    const std::u8string folder = initialFolder.u8string();
    const std::string initialName = std::string(folder.begin(), folder.end()) + "\\*";
    if (initialName.size() >= c_openNameCapacity) return {};
    char fileName[c_openNameCapacity] = {};
    initialName.copy(fileName, initialName.size());

    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = static_cast<HWND>(owner);
    ofn.lpstrFilter = filterList.c_str();
    ofn.lpstrFile = fileName;
    ofn.nMaxFile = c_openNameCapacity;
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_DONTADDTORECENT;
    if (!GetOpenFileNameA(&ofn)) return {};
    return pathFromUtf8(fileName);
}

std::filesystem::path saveFile(const std::string& title, const std::filesystem::path& initialFolder,
                               const std::string& suggestedName, const std::string& filterList,
                               void* owner) {
    const std::wstring filter = utf8ToWide(filterList);
    const std::wstring extension = utf8ToWide(defaultExtension(filterList));
    const std::wstring suggested = utf8ToWide(suggestedName);
    if (suggested.size() >= c_saveNameCapacity) return {};
    std::wstring fileName(c_saveNameCapacity, L'\0');
    suggested.copy(fileName.data(), suggested.size());
    const std::wstring titleWide = utf8ToWide(title);
    const std::wstring initialDirectory = initialFolder.wstring();

    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = static_cast<HWND>(owner);
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = fileName.data();
    ofn.nMaxFile = static_cast<DWORD>(c_saveNameCapacity);
    ofn.lpstrInitialDir = initialDirectory.empty() ? nullptr : initialDirectory.c_str();
    ofn.lpstrTitle = titleWide.empty() ? nullptr : titleWide.c_str();
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_EXPLORER |
                OFN_DONTADDTORECENT;
    if (!GetSaveFileNameW(&ofn)) return {};
    return std::filesystem::path(fileName.c_str());
}

std::filesystem::path pickFolder(const std::string& title, const std::filesystem::path& startFolder,
                                 void* owner) {
    const ComApartment apartment;
    ComPointer<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, dialog.putVoid())))
        return {};

    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options))) options = 0;
    (void)dialog->SetOptions(options | c_folderOptions);
    (void)dialog->SetTitle(utf8ToWide(title).c_str());
    if (!startFolder.empty()) {
        ComPointer<IShellItem> folder;
        // A folder that is gone leaves the start to the shell.
        if (SUCCEEDED(SHCreateItemFromParsingName(startFolder.c_str(), nullptr, IID_IShellItem,
                                                  folder.putVoid())))
            (void)dialog->SetFolder(folder.get());
    }
    if (FAILED(dialog->Show(static_cast<HWND>(owner)))) return {};
    return chosenFolder(*dialog.get());
}

std::string missingProgram() {
    return {};
}

} // namespace JUX::dialog

// zenity as the file dialogs of POSIX desktops: its argument lists and the spawn.

#include "zenity.h"

#include <JUX/fileDialog.h>
#include <JUX/util.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is the process's own environment, which
// processEnvironment copies before anything is changed.
extern char** environ;

namespace JUX::dialog::zenity {

namespace {

// ---- Argument lists -------------------------------------------------------------------------

bool isAsciiLetter(char c) {
    // Plain ranges keep the test independent of the locale, and the bytes of UTF-8 sequences fall
    // outside both, so gtkPattern passes them on unchanged.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only valid for ASCII letters, whose cases differ in this one bit: 'b' (0x62) gives 'B' (0x42),
// but '[' would give '{'. gtkPattern tests for a letter first.
char otherCase(char c) {
    return static_cast<char>(c ^ 0x20);
}

// The NUL-separated fields of a filter list up to the empty one that ends it.
std::vector<std::string> listFields(const std::string& filterList) {
    std::vector<std::string> fields = util::string::explode(filterList, '\0');
    // explode drops only one trailing empty piece, so a list ending in two NULs still leaves an
    // empty field here. Without an empty field, find gives end() and nothing is erased.
    fields.erase(std::find(fields.begin(), fields.end(), std::string()), fields.end());
    return fields;
}

// zenity splits its patterns at spaces, after the first "|".
std::string filterOption(std::string description, const std::string& patterns) {
    std::string gtkPatterns;
    for (const std::string& pattern : util::string::explode(patterns, ';')) {
        if (pattern.empty()) continue;
        if (!gtkPatterns.empty()) gtkPatterns += ' ';
        gtkPatterns += gtkPattern(pattern);
    }
    // The empty result tells filterOptions to leave the entry out; patterns such as ";;" end here.
    if (gtkPatterns.empty()) return {};
    // A "|" within the description would end it early and turn its rest into patterns, so "A|B" is
    // shown as "A/B".
    std::replace(description.begin(), description.end(), '|', '/');
    return "--file-filter=" + displayText(description) + " | " + displayText(gtkPatterns);
}

void addTitle(Arguments& arguments, const std::string& title) {
    const std::string shown = displayText(title);
    if (!shown.empty()) arguments.push_back("--title=" + shown);
}

// A name that ends in "/" opens the folder; one without it is offered as the file's name.
void addFileName(Arguments& arguments, const std::string& name) {
    if (!name.empty()) arguments.push_back("--filename=" + name);
}

// An empty folder stays empty instead of becoming "/", the root; addFileName then adds no option,
// or saveArguments offers the bare name.
std::string folderName(const std::filesystem::path& folder) {
    std::string text = folder.string();
    if (!text.empty() && text.back() != '/') text += '/';
    return text;
}

// The owner is the X11 window id; zenity then stays above the program's window.
void addOwner(Arguments& arguments, void* owner) {
    if (!owner) return;
    arguments.push_back("--modal");
    // The window id travels in the pointer's value, which is never dereferenced, and is passed on
    // as a decimal number.
    arguments.push_back("--attach=" + std::to_string(reinterpret_cast<std::uintptr_t>(owner)));
}

void addFilters(Arguments& arguments, const std::string& filterList) {
    const Arguments filters = filterOptions(filterList);
    arguments.insert(arguments.end(), filters.begin(), filters.end());
}

// ---- Environment ----------------------------------------------------------------------------

constexpr std::string_view c_utf8Locale = "C.UTF-8";

bool hasName(const std::string& entry, std::string_view name) {
    // The "=" check keeps "LANGUAGE=de" from passing as LANG, and the size check before it keeps
    // the index inside the entry.
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// A variable that is not set and one set to nothing both give an empty text; the callers treat the
// two alike, as the C library does for locale variables.
std::string valueOf(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment)
        if (hasName(entry, name)) return entry.substr(name.size() + 1);
    return {};
}

// The locale that decides the character type, as the C library picks it.
std::string characterTypeLocale(const std::vector<std::string>& environment) {
    // The order is the precedence: the first variable with a value decides, so LANG counts only
    // when the other two are unset or empty.
    for (const std::string_view name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        std::string value = valueOf(environment, name);
        if (!value.empty()) return value;
    }
    return "C";
}

bool isInstalledUtf8Locale(const std::string& name) {
    // A locale object of its own leaves the program's global locale untouched. A name that is not
    // installed gives null, which counts as not UTF-8.
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, name.c_str(), locale_t{});
    if (!locale) return false;
    // The code set's text belongs to the locale object, so it is compared before the object is
    // freed.
    const bool utf8 = std::string_view(::nl_langinfo_l(CODESET, locale)) == "UTF-8";
    ::freelocale(locale);
    return utf8;
}

std::vector<std::string> processEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

// ---- Spawn ----------------------------------------------------------------------------------

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    // A copy would close the same number twice, and by then the number may belong to a file opened
    // elsewhere in the program.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        // With -1 stored, a second close does nothing, so run can close an end early and still
        // leave the destructor in place.
        m_fd = -1;
    }

private:
    int m_fd;
};

// The child's standard streams (input and error /dev/null, output the pipe) and its signal
// mask: the calling thread may block signals, zenity starts with none blocked.
class SpawnSetup {
public:
    explicit SpawnSetup(int outputFd) {
        sigset_t none;
        sigemptyset(&none);
        m_hasActions = ::posix_spawn_file_actions_init(&m_actions) == 0;
        m_hasAttributes = ::posix_spawnattr_init(&m_attributes) == 0;
        // The chain stops at the first failure, so nothing is added to an object that was not
        // initialised. The pipe is copied to 1 before the opens, which would otherwise replace it
        // if its own number were 0 or 2. The signal mask takes effect only with the flag set last.
        m_ok = m_hasActions && m_hasAttributes &&
               ::posix_spawn_file_actions_adddup2(&m_actions, outputFd, 1) == 0 &&
               ::posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               ::posix_spawn_file_actions_addopen(&m_actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
               ::posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
               ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK) == 0;
    }
    ~SpawnSetup() {
        // Only what was initialised is destroyed; after a failed constructor one of the two may
        // not be.
        if (m_hasActions) ::posix_spawn_file_actions_destroy(&m_actions);
        if (m_hasAttributes) ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    bool ok() const { return m_ok; }
    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
    bool m_hasActions = false;
    bool m_hasAttributes = false;
    bool m_ok = false;
};

// execvp-style arrays; they point into `texts`, which must outlive them.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string readToEnd(int fd) {
    std::string output;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return output;
        }
    }
}

Outcome waitFor(pid_t child) {
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A wait that fails, or a child ended by a signal, has no exit status to read, so this comes
    // before the WEXITSTATUS tests.
    if (waited != child || !WIFEXITED(status)) return Outcome::failed;
    if (WEXITSTATUS(status) == 0) return Outcome::chosen;
    if (WEXITSTATUS(status) == 1) return Outcome::cancelled;
    return Outcome::failed;
}

} // namespace

std::string gtkPattern(const std::string& pattern) {
    if (pattern == "*.*") return "*";
    std::string gtk;
    // "my [1].TXT" becomes "[mM][yY]?[[]1].[tT][xX][tT]". The "?" for a space matches other single
    // characters too, so the filter may show slightly more than was asked; "*" and "?" pass
    // through as wildcards.
    for (const char c : pattern) {
        if (isAsciiLetter(c)) {
            gtk += {'[', c, otherCase(c), ']'};
        } else if (c == '[') {
            gtk += "[[]";
        } else {
            gtk += c == ' ' ? '?' : c;
        }
    }
    return gtk;
}

Arguments filterOptions(const std::string& filterList) {
    const std::vector<std::string> fields = listFields(filterList);
    Arguments options;
    // Fields come in pairs of description and patterns; a last description without patterns is
    // ignored. Adding to i instead of subtracting from the size keeps an empty list from wrapping
    // around.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        std::string option = filterOption(fields[i], fields[i + 1]);
        if (!option.empty()) options.push_back(std::move(option));
    }
    return options;
}

Arguments openArguments(const std::string& title, const std::filesystem::path& initialFolder,
                        const std::string& filterList, void* owner) {
    Arguments arguments{"--file-selection"};
    addTitle(arguments, title);
    addFileName(arguments, folderName(initialFolder));
    addFilters(arguments, filterList);
    addOwner(arguments, owner);
    return arguments;
}

Arguments saveArguments(const std::string& title, const std::filesystem::path& initialFolder,
                        const std::string& suggestedName, const std::string& filterList,
                        void* owner) {
    Arguments arguments{"--file-selection", "--save", "--confirm-overwrite"};
    addTitle(arguments, title);
    // "/tmp" and "log.bin" give "--filename=/tmp/log.bin"; an empty name leaves "/tmp/", which
    // only opens the folder. The name is cut at its first NUL, and without one find gives npos and
    // the whole name is kept.
    addFileName(arguments,
                folderName(initialFolder) + suggestedName.substr(0, suggestedName.find('\0')));
    addFilters(arguments, filterList);
    addOwner(arguments, owner);
    return arguments;
}

Arguments folderArguments(const std::string& title, const std::filesystem::path& startFolder,
                          void* owner) {
    Arguments arguments{"--file-selection", "--directory"};
    addTitle(arguments, title);
    addFileName(arguments, folderName(startFolder));
    addOwner(arguments, owner);
    return arguments;
}

Arguments replaceArguments(const std::filesystem::path& file, void* owner) {
    // Without --no-markup a "&" or "<" in the file name would be read as Pango markup. Yes ends
    // with exit status 0 and No with 1, so run reports them as chosen and cancelled.
    Arguments arguments{"--question", "--no-markup", "--default-cancel", "--title=Confirm Save As"};
    arguments.push_back("--text=" + displayText(file.filename().string()) +
                        " already exists.\nDo you want to replace it?");
    addOwner(arguments, owner);
    return arguments;
}

std::vector<std::string> environment(const std::vector<std::string>& current,
                                     const std::function<bool(const std::string&)>& isUtf8Locale) {
    if (isUtf8Locale(characterTypeLocale(current))) return current;
    // LC_ALL overrides every category, so it is the one to replace when it is set.
    const bool allSet = !valueOf(current, "LC_ALL").empty();
    // A set LC_ALL would defeat a new LC_CTYPE. Otherwise only LC_CTYPE changes:
    // LANG=de_DE.ISO-8859-1 stays and still picks the language of the dialog, with
    // LC_CTYPE=C.UTF-8 added.
    const std::string_view replaced = allSet ? "LC_ALL" : "LC_CTYPE";
    std::vector<std::string> adjusted;
    for (const std::string& entry : current)
        if (!hasName(entry, replaced)) adjusted.push_back(entry);
    adjusted.push_back(std::string(replaced) + "=" + std::string(c_utf8Locale));
    return adjusted;
}

// Blocks the calling thread until the dialog is closed. Each early `return {}` gives
// Outcome::failed, the default of Result.
Result run(const Arguments& arguments) {
    int fds[2];
    // O_CLOEXEC is set as the pipe is made, so a child that another thread starts meanwhile does
    // not keep the write end open and hold up readToEnd. The copy made by dup2 for zenity's output
    // does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);

    const SpawnSetup setup(writeEnd.get());
    if (!setup.ok()) return {};

    std::vector<std::string> argvTexts{"zenity"};
    argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envTexts = environment(processEnvironment(), isInstalledUtf8Locale);
    // Both text vectors are complete by now and must stay unchanged until the spawn has returned.
    const std::vector<char*> argv = pointersTo(argvTexts);
    const std::vector<char*> envp = pointersTo(envTexts);

    pid_t child = -1;
    // The arguments reach zenity without a shell, so titles and paths need no quoting. The error
    // comes back as the return value, not in errno.
    const int spawned = ::posix_spawnp(&child, "zenity", setup.actions(), setup.attributes(),
                                       argv.data(), envp.data());
    // The read below ends only once no writer is left, this process included.
    writeEnd.close();
    if (spawned == ENOENT) return {Outcome::missing, {}};
    if (spawned != 0) return {};

    Result result;
    // Reading comes before waiting: a child blocked on a full pipe would never exit, and waitFor
    // would never return.
    result.output = readToEnd(readEnd.get());
    // Closed before the wait, so a child still writing gets EPIPE instead of blocking.
    readEnd.close();
    result.outcome = waitFor(child);
    return result;
}

std::filesystem::path chosenPath(const Result& result) {
    if (result.outcome != Outcome::chosen) return {};
    std::string text = result.output;
    // Only zenity's own newline is removed, since a POSIX file name may itself end in one: "a\n\n"
    // gives "a\n".
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::filesystem::path withDefaultExtension(const std::filesystem::path& chosen,
                                           const std::string& extension) {
    // "data" with "bin" becomes "data.bin", while "data.txt" and "data." stay. A leading point
    // starts no extension, so ".config" becomes ".config.bin". An empty path would become ".bin",
    // so a cancelled choice has to be sorted out before the call.
    if (extension.empty() || chosen.filename().has_extension()) return chosen;
    std::filesystem::path extended = chosen;
    extended += "." + extension;
    return extended;
}

} // namespace JUX::dialog::zenity

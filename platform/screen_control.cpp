// Screen control sequences: xterm's, or those of the terminal's terminfo entry.
#include "platform/screen_control.h"

#include <dlfcn.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

// ncurses defines these capability names as macros; this file reads capabilities by name.
#undef lines
#undef columns

namespace {

// The terminfo reader is opened (dlopen) when a terminal first needs it: linking it would cost
// every run its symbol lookups at start-up, and most runs never draw on a terminal of another
// family.
struct TerminfoLibrary {
    decltype(&::setupterm) setupterm;
    decltype(&::set_curterm) set_curterm;
    decltype(&::del_curterm) del_curterm;
    decltype(&::tigetstr) tigetstr;
    decltype(&::tigetnum) tigetnum;
    decltype(&::tigetflag) tigetflag;
    decltype(&::tiparm) tiparm;
};

#ifndef NCURSES_VERSION_MAJOR
#define NCURSES_VERSION_MAJOR 6
#endif
#define QEL_TERMINFO_STRING(x) #x
#define QEL_TERMINFO_NAME(major) "libtinfo.so." QEL_TERMINFO_STRING(major)

const TerminfoLibrary* Terminfo() {
    static bool tried = false;
    static TerminfoLibrary library;
    static const TerminfoLibrary* loaded = nullptr;
    if (tried)
        return loaded;
    tried = true;
    void* handle = dlopen(QEL_TERMINFO_NAME(NCURSES_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return nullptr;
    bool complete = true;
    auto bind = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, name));
        complete = complete && entry != nullptr;
    };
    bind(library.setupterm, "setupterm");
    bind(library.set_curterm, "set_curterm");
    bind(library.del_curterm, "del_curterm");
    bind(library.tigetstr, "tigetstr");
    bind(library.tigetnum, "tigetnum");
    bind(library.tigetflag, "tigetflag");
    bind(library.tiparm, "tiparm");
    if (complete)
        loaded = &library;
    return loaded;
}

struct TerminfoStrings {
    std::string cup, clear, home, eraseDown, cnorm, civis, csr, ind, indn, ri, rin, sgr0, setaf, setab, bold,
        blink, reverse, u7;
    int colours = 0;
    std::vector<std::pair<std::string, uint8_t>> keys; // key sequence, scan code
};

struct Description {
    bool known = false;
    ScreenKind kind = ScreenKind::Xterm;
    std::string name;
    TerminfoStrings caps;
};

// Terminal names whose terminals take xterm's sequences (the emulators, tmux and screen).
constexpr const char* kXtermFamily[] = {"xterm",     "screen", "tmux", "rxvt",    "vte",   "gnome", "konsole",
                                        "alacritty", "kitty",  "foot", "wezterm", "iterm", "putty"};

bool InXtermFamily(const std::string& name) {
    for (const char* prefix : kXtermFamily)
        if (name.compare(0, std::strlen(prefix), prefix) == 0)
            return true;
    return false;
}

// A capability string with its padding ($<5>, which only old hardware needed) left out.
std::string ReadCapability(const TerminfoLibrary& terminfo, const char* name) {
    char* value = terminfo.tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char*>(-1))
        return {};
    std::string out;
    for (const char* p = value; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

// The terminal's entry, read into plain strings; false when the database does not know it.
bool ReadTerminfo(const std::string& name, TerminfoStrings& caps, bool* addressable) {
    const TerminfoLibrary* terminfo = Terminfo();
    if (terminfo == nullptr)
        return false;
    TERMINAL* saved = terminfo->set_curterm(nullptr);
    int status = 0;
    if (terminfo->setupterm(name.c_str(), STDOUT_FILENO, &status) != 0 || status != 1) {
        terminfo->set_curterm(saved);
        return false;
    }
    auto Capability = [terminfo](const char* capability) { return ReadCapability(*terminfo, capability); };
    caps.cup = Capability("cup");
    caps.clear = Capability("clear");
    caps.home = Capability("home");
    caps.eraseDown = Capability("ed");
    caps.cnorm = Capability("cnorm");
    caps.civis = Capability("civis");
    caps.csr = Capability("csr");
    caps.ind = Capability("ind");
    caps.indn = Capability("indn");
    caps.ri = Capability("ri");
    caps.rin = Capability("rin");
    caps.sgr0 = Capability("sgr0");
    caps.setaf = Capability("setaf");
    caps.setab = Capability("setab");
    caps.bold = Capability("bold");
    caps.blink = Capability("blink");
    caps.reverse = Capability("rev");
    // The console reads the report as ESC [ row ; column R; a terminal that answers otherwise is
    // not asked.
    std::string report = Capability("u6");
    caps.u7 = report == "\x1b[%i%d;%dR" ? Capability("u7") : std::string();
    // The keys that send sequences, and the scan codes of the PC keys they are.
    static constexpr std::pair<const char*, uint8_t> kKeys[] = {
        {"kcuu1", 0x48}, {"kcud1", 0x50}, {"kcub1", 0x4B}, {"kcuf1", 0x4D}, {"khome", 0x47}, {"kend", 0x4F},
        {"kpp", 0x49},   {"knp", 0x51},   {"kich1", 0x52}, {"kdch1", 0x53}, {"kcbt", 0x0F},  {"kf1", 0x3B},
        {"kf2", 0x3C},   {"kf3", 0x3D},   {"kf4", 0x3E},   {"kf5", 0x3F},   {"kf6", 0x40},   {"kf7", 0x41},
        {"kf8", 0x42},   {"kf9", 0x43},   {"kf10", 0x44},  {"kf11", 0x85},  {"kf12", 0x86},
    };
    for (const auto& [capability, scanCode] : kKeys) {
        std::string sequence = Capability(capability);
        if (sequence.size() >= 2 && sequence[0] == '\x1b')
            caps.keys.emplace_back(sequence, scanCode);
    }
    int colours = terminfo->tigetnum("colors");
    caps.colours = colours > 0 ? colours : 0;
    *addressable = !caps.cup.empty() && terminfo->tigetflag("hc") <= 0 && terminfo->tigetflag("gn") <= 0;
    TERMINAL* mine = terminfo->set_curterm(saved);
    terminfo->del_curterm(mine);
    return true;
}

Description Describe(const char* term) {
    Description description;
    description.known = true;
    description.name = term != nullptr ? term : "";
    if (description.name.empty() || InXtermFamily(description.name))
        return description;
    if (description.name == "dumb") {
        description.kind = ScreenKind::Lines;
        return description;
    }
    bool addressable = false;
    if (!ReadTerminfo(description.name, description.caps, &addressable))
        return description; // an unknown terminal: xterm's sequences, as for an unset TERM
    description.kind = addressable ? ScreenKind::Terminfo : ScreenKind::Lines;
    return description;
}

Description& Current() {
    static Description description;
    if (!description.known)
        description = Describe(std::getenv("TERM"));
    return description;
}

std::string Parameterised(const std::string& capability, int first, int second = 0) {
    if (capability.empty())
        return {};
    const TerminfoLibrary* terminfo = Terminfo();
    if (terminfo == nullptr)
        return {};
    const char* result = terminfo->tiparm(capability.c_str(), first, second);
    return result != nullptr ? std::string(result) : std::string();
}

std::string XtermMove(int column, int row) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// The DOS colours in the terminal's order: blue is 1 on DOS and 4 on the terminal, and so on.
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t kNormalAttribute = 0x07;

std::string XtermAttribute(uint8_t attribute) {
    if (attribute == kNormalAttribute)
        return "\x1b[0m";
    int foreground = kTerminalColour[attribute & 7];
    int background = kTerminalColour[(attribute >> 4) & 7];
    return "\x1b[0;" + std::to_string((attribute & 8 ? 90 : 30) + foreground) + ";" +
           std::to_string(40 + background) + (attribute & 0x80 ? ";5m" : "m");
}

std::string TerminfoAttribute(const TerminfoStrings& caps, uint8_t attribute) {
    std::string out = caps.sgr0;
    if (attribute == kNormalAttribute)
        return out;
    int foreground = kTerminalColour[attribute & 7];
    int background = kTerminalColour[(attribute >> 4) & 7];
    bool bright = (attribute & 8) != 0;
    if (!caps.setaf.empty() && caps.colours >= 8) {
        if (bright && caps.colours >= 16)
            foreground += 8;
        else if (bright)
            out += caps.bold;
        out += Parameterised(caps.setaf, foreground);
        out += Parameterised(caps.setab, background);
    } else {
        // No colours: brightness is bold, a light background is reverse video.
        if (bright)
            out += caps.bold;
        if (background != 0 && foreground == 0)
            out += caps.reverse;
    }
    if (attribute & 0x80)
        out += caps.blink;
    return out;
}

} // namespace

ScreenKind TerminalScreenKind() { return Current().kind; }

void DescribeTerminal(const char* term) { Current() = Describe(term); }

const std::string& TerminalName() { return Current().name; }

std::string CursorMoveSequence(int column, int row) {
    const Description& d = Current();
    if (d.kind == ScreenKind::Xterm)
        return XtermMove(column, row);
    return Parameterised(d.caps.cup, row, column);
}

std::string ClearScreenSequence() {
    const Description& d = Current();
    if (d.kind == ScreenKind::Xterm)
        return "\x1b[H\x1b[2J";
    if (!d.caps.clear.empty())
        return d.caps.clear;
    if (d.caps.eraseDown.empty())
        return {};
    return (d.caps.home.empty() ? Parameterised(d.caps.cup, 0, 0) : d.caps.home) + d.caps.eraseDown;
}

std::string CursorVisibleSequence(bool visible) {
    const Description& d = Current();
    if (d.kind == ScreenKind::Xterm)
        return visible ? "\x1b[?25h" : "\x1b[?25l";
    return visible ? d.caps.cnorm : d.caps.civis;
}

std::string ScrollRowsSequence(int top, int bottom, int lines, int rows, int column, int row) {
    const Description& d = Current();
    int count = lines < 0 ? -lines : lines;
    if (d.kind == ScreenKind::Xterm) {
        // The scrolling region keeps the rows outside it; the cursor is put back afterwards.
        return "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r" + "\x1b[" +
               std::to_string(count) + (lines > 0 ? "S" : "T") + "\x1b[r" + XtermMove(column, row);
    }
    const std::string& one = lines > 0 ? d.caps.ind : d.caps.ri;
    const std::string& many = lines > 0 ? d.caps.indn : d.caps.rin;
    if (d.caps.csr.empty() || (one.empty() && many.empty()))
        return {};
    std::string out = Parameterised(d.caps.csr, top, bottom);
    out += Parameterised(d.caps.cup, lines > 0 ? bottom : top, 0);
    if (!many.empty()) {
        out += Parameterised(many, count);
    } else {
        for (int i = 0; i < count; ++i)
            out += one;
    }
    out += Parameterised(d.caps.csr, 0, rows - 1);
    out += Parameterised(d.caps.cup, row, column);
    return out;
}

std::string LineFeedSequence(int column, int row) {
    const Description& d = Current();
    if (d.kind == ScreenKind::Xterm)
        return "\x1b"
               "D"; // index: down one row, scrolling at the bottom
    // The terminal's own index is often a newline, which the output translation may make CR LF:
    // the cursor is put where the teletype left it.
    return (d.caps.ind.empty() ? std::string("\n") : d.caps.ind) + Parameterised(d.caps.cup, row, column);
}

std::string AttributeSequence(uint8_t attribute) {
    const Description& d = Current();
    if (d.kind == ScreenKind::Xterm)
        return XtermAttribute(attribute);
    return TerminfoAttribute(d.caps, attribute);
}

std::string CursorReportRequest() {
    const Description& d = Current();
    if (d.kind == ScreenKind::Xterm)
        return "\x1b[6n";
    return d.caps.u7;
}

const std::vector<std::pair<std::string, uint8_t>>& TerminalKeySequences() { return Current().caps.keys; }

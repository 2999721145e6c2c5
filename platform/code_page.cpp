// The glyphs of a DOS code page from iconv, and UTF-8 both ways for the terminal.
#include "platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/edition.h"

namespace {

constexpr int kDefaultCodePage = 437;

// The PC's font draws the control characters as pictures; no code-page converter gives them,
// since a converter treats them as the controls they are in a stream of text.
constexpr char32_t kControlGlyphs[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};
constexpr char32_t kDeleteGlyph = U'\u2302';

std::string Utf8Of(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// One UTF-8 character at the front: its length, 0 when its rest is still missing, or -1 when
// the first byte starts no character (then it counts as one byte).
int DecodeUtf8(const unsigned char* data, std::size_t size, char32_t* code) {
    unsigned char lead = data[0];
    int length = lead < 0x80                    ? 1
                 : lead >= 0xC2 && lead <= 0xDF ? 2
                 : lead >= 0xE0 && lead <= 0xEF ? 3
                 : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                : -1;
    if (length < 0)
        return -1;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= size)
            return 0;
        if ((data[i] & 0xC0) != 0x80)
            return -1;
        value = value << 6 | (data[i] & 0x3F);
    }
    *code = value;
    return length;
}

struct IconvCloser {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};

// The setting as it was at start-up.
struct Setting {
    bool noted = false;
    bool present = false;
    std::string value;
};
Setting setting;

void NoteSettingOnce() {
    if (setting.noted)
        return;
    setting.noted = true;
    if (const char* value = std::getenv("QEL_CODEPAGE")) {
        setting.present = true;
        setting.value = value;
    }
}

bool NameSaysUtf8(const char* name) {
    return name != nullptr && (strcasestr(name, "utf-8") != nullptr || strcasestr(name, "utf8") != nullptr);
}

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), without changing the
// process's own locale: the library's formatting depends on it. A locale that is not installed
// is judged by its name.
bool LocaleIsUtf8() {
    if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        bool utf8 = NameSaysUtf8(nl_langinfo_l(CODESET, locale));
        freelocale(locale);
        return utf8;
    }
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return NameSaysUtf8(value);
    }
    return false;
}

void WarnUnknownSetting(const std::string& value) {
    std::string line = std::string(kProgramName) + ": QEL_CODEPAGE=" + value +
                       ", which is no code page known here: 437 is used\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

} // namespace

bool BuildCodePageGlyphs(int number, CodePageGlyphs& glyphs) {
    std::string name = "CP" + std::to_string(number);
    iconv_t opened = iconv_open("UTF-8", name.c_str());
    if (opened == reinterpret_cast<iconv_t>(-1))
        return false;
    std::unique_ptr<void, IconvCloser> converter(opened);
    glyphs.number = number;
    glyphs.byteOf.clear();
    for (int byte = 0; byte < 128; ++byte)
        glyphs.glyph[byte] = Utf8Of(byte < 32 ? kControlGlyphs[byte] : byte == 127 ? kDeleteGlyph : byte);
    for (int byte = 128; byte < 256; ++byte) {
        char in = static_cast<char>(byte);
        char out[8];
        char* inPointer = &in;
        char* outPointer = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        iconv(opened, nullptr, nullptr, nullptr, nullptr);
        if (iconv(opened, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno == EINVAL)
                return false; // the lead byte of a character of several bytes
            glyphs.glyph[byte] = "?";
            continue;
        }
        glyphs.glyph[byte].assign(out, outPointer);
        char32_t code = 0;
        if (DecodeUtf8(reinterpret_cast<const unsigned char*>(out),
                       static_cast<std::size_t>(outPointer - out), &code) > 0)
            glyphs.byteOf.emplace(code, static_cast<uint8_t>(byte));
    }
    return true;
}

int ChooseCodePage(const char* value, bool* unknown) {
    *unknown = false;
    if (value == nullptr || *value == '\0')
        return kDefaultCodePage;
    if (strcasecmp(value, "none") == 0)
        return 0;
    const char* digits = strncasecmp(value, "CP", 2) == 0 ? value + 2 : value;
    std::size_t length = std::strlen(digits);
    bool number = length > 0 && length <= 5 && std::strspn(digits, "0123456789") == length;
    CodePageGlyphs glyphs;
    if (number && BuildCodePageGlyphs(std::atoi(digits), glyphs))
        return glyphs.number;
    *unknown = true;
    return kDefaultCodePage;
}

namespace {

// The code page the setting asks for, 0 for none; an unknown setting is reported here, once.
int ChosenCodePage() {
    static int number = -1;
    if (number >= 0)
        return number;
    NoteSettingOnce();
    bool unknown = false;
    number = ChooseCodePage(setting.present ? setting.value.c_str() : nullptr, &unknown);
    if (unknown)
        WarnUnknownSetting(setting.value);
    return number;
}

} // namespace

const CodePageGlyphs* TerminalCodePage() {
    static bool chosen = false;
    static CodePageGlyphs glyphs;
    static const CodePageGlyphs* active = nullptr;
    if (chosen)
        return active;
    chosen = true;
    int number = ChosenCodePage();
    if (number != 0 && LocaleIsUtf8() && BuildCodePageGlyphs(number, glyphs))
        active = &glyphs;
    return active;
}

bool ShowsCodePage(int fd) { return isatty(fd) == 1 && TerminalCodePage() != nullptr; }

void AppendShownText(const CodePageGlyphs& glyphs, const char* data, std::size_t size, std::string& out) {
    for (std::size_t i = 0; i < size; ++i) {
        auto byte = static_cast<uint8_t>(data[i]);
        if (byte < 128)
            out += data[i];
        else
            out += glyphs.glyph[byte];
    }
}

void AppendCellText(uint8_t character, std::string& out) {
    if (const CodePageGlyphs* glyphs = TerminalCodePage()) {
        out += glyphs->glyph[character];
        return;
    }
    out += character >= 32 && character <= 126 ? static_cast<char>(character) : (character == 0 ? ' ' : '?');
}

std::size_t TypedCharacter(const CodePageGlyphs& glyphs, const char* data, std::size_t size, uint8_t* byte) {
    char32_t code = 0;
    int length = DecodeUtf8(reinterpret_cast<const unsigned char*>(data), size, &code);
    if (length == 0)
        return 0;
    if (length < 0) {
        *byte = '?';
        return 1;
    }
    if (code < 0x80) {
        *byte = static_cast<uint8_t>(code);
    } else {
        auto found = glyphs.byteOf.find(code);
        *byte = found != glyphs.byteOf.end() ? found->second : '?';
    }
    return static_cast<std::size_t>(length);
}

std::size_t TypedTextToBytes(const CodePageGlyphs& glyphs, const char* data, std::size_t size,
                             std::string* pending, char* out) {
    std::string text = std::move(*pending);
    pending->clear();
    text.append(data, size);
    std::size_t produced = 0, position = 0;
    while (position < text.size()) {
        uint8_t byte = 0;
        std::size_t taken = TypedCharacter(glyphs, text.data() + position, text.size() - position, &byte);
        if (taken == 0) {
            pending->assign(text, position);
            break;
        }
        out[produced++] = static_cast<char>(byte);
        position += taken;
    }
    return produced;
}

void InitializeCodePage() {
    NoteSettingOnce();
    // A setting is checked at once, so that a wrong one is reported wherever the output goes; the
    // glyphs and the locale wait for a terminal that needs them.
    if (setting.present)
        ChosenCodePage();
    if (isatty(STDIN_FILENO) == 1 || isatty(STDOUT_FILENO) == 1 || isatty(STDERR_FILENO) == 1)
        TerminalCodePage();
}

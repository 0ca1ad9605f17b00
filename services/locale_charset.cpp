/*
 * Picks the deciding locale variable, cuts the character set out of its name and compares that
 * with one fixed spelling, ignoring case and separators, without allocating or changing anything.
 */
#include "services/locale_charset.h"

#include <string_view>

namespace {

constexpr std::string_view UTF8_SPELLED = "utf8";  // lower case, without the hyphen

// The first of the variables that is set and not empty decides.
const char* deciding(const char* lc_all, const char* lc_ctype, const char* lang) {
    for (const char* value : {lc_all, lc_ctype, lang})
        if (value != nullptr && value[0] != '\0') return value;
    return nullptr;
}

// ASCII letters only, so the result doesn't depend on any locale setting.
char lower(char character) {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                                : character;
}

}  // namespace

bool locale_writes_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
    const char* name = deciding(lc_all, lc_ctype, lang);
    if (name == nullptr) return false;
    // language_TERRITORY.charset@modifier: the character set lies between '.' and '@'.
    const std::string_view locale = name;
    const auto dot = locale.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view charset(locale.data() + dot + 1, locale.size() - dot - 1);
    const auto modifier = charset.find('@');
    // "de_DE.UTF-8@euro" leaves "UTF-8".
    if (modifier != std::string_view::npos) charset = std::string_view(charset.data(), modifier);
    std::size_t matched = 0;
    for (char character : charset) {
        if (character == '-' || character == '_') continue;
        // The length test comes first: in "utf88" the second 8 arrives with matched at 4, and
        // indexing there would read past the spelling.
        if (matched == UTF8_SPELLED.size() || lower(character) != UTF8_SPELLED[matched])
            return false;
        ++matched;
    }
    // A mere beginning such as "UTF", or nothing after the dot, ends below 4 and is refused.
    return matched == UTF8_SPELLED.size();
}

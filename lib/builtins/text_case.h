// The str methods' case mappings and character tests, over UTF-8 text.
//
// Mappings are the full, locale-free ones of vm/unicode.h. Only lower (and
// casefold, which is lower) applies Final_Sigma; title, capitalize and
// swapcase map each character on its own. The digit tests accept ASCII
// digits only; the letter tests use the Alphabetic property.
#pragma once

#include <string>
#include <string_view>

namespace tessaran {

std::string lower_str(std::string_view text);
std::string upper_str(std::string_view text);
// Word starts (a letter after anything that is not a letter, or at the
// start) get their full uppercase mapping, not the titlecase one; other
// letters their lowercase mapping.
std::string title_str(std::string_view text);
// First character upper-cased, all others lower-cased.
std::string capitalize_str(std::string_view text);
// Uppercase characters lower-cased, every other character upper-cased.
std::string swapcase_str(std::string_view text);

bool str_isalpha(std::string_view text);
bool str_isalnum(std::string_view text);
// isdigit, isdecimal and isnumeric: non-empty and all ASCII digits.
bool str_isdigit(std::string_view text);
bool str_isspace(std::string_view text);
bool str_isascii(std::string_view text);
bool str_islower(std::string_view text);
bool str_isupper(std::string_view text);
bool str_isidentifier(std::string_view text);

}  // namespace tessaran

// The advertisement itself: the board's name, its slogan and its telephone number.
#pragma once

#include <string_view>

#include "banner/banner_placement.h"

inline constexpr std::string_view BOARD_NAME = "Lamplight Commons";
inline constexpr std::string_view SLOGAN_FIRST_PART = "Norvale's ";
inline constexpr std::string_view RANK_MARK = "#1";
inline constexpr std::string_view SLOGAN_LAST_PART = " Christian BBS";
inline constexpr std::string_view OPENING_BRACKET = "(";
inline constexpr std::string_view AREA_CODE = "555";
inline constexpr std::string_view CLOSING_BRACKET = ")";
inline constexpr std::string_view LOCAL_NUMBER = "555-0187";  // the range kept for fiction

inline constexpr int BACKGROUND = 0;
inline constexpr int RANK_MARK_COLOUR = 15;  // bright white
inline constexpr int BRACKET_COLOUR = 8;     // dark grey

// Nineteen screen operations; they leave the cursor at column 1 below the third line.
void draw_banner(const BannerPlacement& placement);

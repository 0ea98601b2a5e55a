// Which menu a context-menu request on the card opens, and where. Kept free of GTK and WebKit
// types so the rule can be checked without a display.
#pragma once

#include <cstddef>

namespace velmora::shell::gtk {

// What asked for the menu: a pointer button, or the keyboard (the Menu key, Shift+F10).
enum class MenuTrigger { Pointer, Keyboard };

enum class CardMenuChoice {
  Nothing,           // no menu at all
  EditingItems,      // the web view's own menu, cut down to a text field's editing items
  ProgramAtPointer,  // the program's menu (the tray menu's items), where the pointer is
  ProgramAtCard,     // the program's menu, placed on the card itself
};

// A text field keeps its editing menu (and opens nothing when no editing item is left);
// anywhere else the program's menu opens, at the pointer for a click and on the card for a
// key, since a key press says nothing about where the pointer is. Without a program menu
// (the platform layer could not build one) nothing opens, so the page can never be
// navigated or reloaded from a menu.
constexpr CardMenuChoice choose_card_menu(bool in_text_field, std::size_t editing_items,
                                          bool program_menu, MenuTrigger trigger) {
  if (in_text_field)
    return editing_items > 0 ? CardMenuChoice::EditingItems : CardMenuChoice::Nothing;
  if (!program_menu) return CardMenuChoice::Nothing;
  return trigger == MenuTrigger::Pointer ? CardMenuChoice::ProgramAtPointer
                                         : CardMenuChoice::ProgramAtCard;
}

}  // namespace velmora::shell::gtk

// Which menu a context-menu request on the card opens, and where.
#include "shell/gtk/card_menu_choice.h"

#include <gtest/gtest.h>

namespace velmora::shell::gtk {
namespace {

TEST(CardMenu, ATextFieldKeepsItsEditingMenuAndEverywhereElseOpensTheProgramsMenu) {
  using enum CardMenuChoice;
  using enum MenuTrigger;
  struct Case {
    bool in_text_field;
    std::size_t editing_items;
    bool program_menu;
    MenuTrigger trigger;
    CardMenuChoice chosen;
  } const cases[] = {
      // A text field: its editing items, however asked, even when the program has a menu.
      {true, 5, true, Pointer, EditingItems},
      {true, 1, true, Keyboard, EditingItems},
      {true, 3, false, Pointer, EditingItems},
      // A text field left with no editing item opens nothing, not the program's menu.
      {true, 0, true, Pointer, Nothing},
      {true, 0, true, Keyboard, Nothing},
      // The card: the program's menu at the pointer for a click, on the card for a key; the
      // web view's own items (navigation, reload) never, whatever is left of them.
      {false, 0, true, Pointer, ProgramAtPointer},
      {false, 4, true, Pointer, ProgramAtPointer},
      {false, 0, true, Keyboard, ProgramAtCard},
      {false, 4, false, Pointer, Nothing},
      {false, 0, false, Keyboard, Nothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_card_menu(c.in_text_field, c.editing_items, c.program_menu, c.trigger),
              c.chosen)
        << "text field " << c.in_text_field << ", editing items " << c.editing_items
        << ", program menu " << c.program_menu << ", by "
        << (c.trigger == Pointer ? "pointer" : "keyboard");
  }
}

}  // namespace
}  // namespace velmora::shell::gtk

// Every dialog the program shows, built as a user sees it: each label and
// button has room for its text, and a key mark ("&D") is drawn as an
// underline, never as an "&".
#include <gtest/gtest.h>

#include <string>

#include "platform/dialog.h"
#include "platform/window.h"
#include "resources/dialogs.h"
#include "resources/dialogs_filetype.h"
#include "resources/dialogs_lockdown.h"
#include "support/platform_env.h"

namespace {

MsgResult quiet(Window, uint32_t, intptr_t, intptr_t) { return 0; }

TEST(DialogTexts, EveryLabelFitsAndShowsItsKeyAsAnUnderline) {
  test_platform_init();
  struct Case {
    const char* name;
    DialogTemplate (*make)();
  };
  const Case cases[] = {{"errors", errors_dialog_template},
                        {"unhandled file type", unhandled_file_type_template},
                        {"configure file type", configure_file_type_template},
                        {"user name", user_name_dialog_template}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window d = dialog_create_modeless(c.make(), NO_WINDOW, quiet, 0);
    ASSERT_NE(d, NO_WINDOW);
    auto texts = dialog_check_texts(d);
    EXPECT_FALSE(texts.empty());
    for (const DialogTextCheck& t : texts) {
      EXPECT_FALSE(t.cut) << t.text;
      EXPECT_FALSE(t.shows_ampersand) << t.text;
    }
    window_destroy(d);
  }
}

}  // namespace

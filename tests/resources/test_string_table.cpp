#include "resources/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
    int id;
    const char* text;
};

// Texts where a wrong blank or a lost escape would change what the user sees
// or what a generated page contains.
const Case CASES[] = {
    {TXT_OUT_OF_MEMORY, "Out of Memory!"},
    {TXT_CHOOSE_HANDLING, "Choose How to Handle:\r\n\r\n"},
    {TXT_ERROR_CODE_PREFIX, "ERROR 0x%08lx - "},
    {TXT_CANNOT_FORWARD, "CC_Forward: unable to forward message 0x%x."},
    {TXT_ACCESSING_URL, "Accessing URL: "},
    {TXT_HISTORY_HEADING, "\n<h1>Global History Page</h1>\n"},
    {TXT_NEWSGROUP_SUMMARY, "There are %d articles in %s.  Articles %d - %d are shown."},
    {TXT_SIZE_THOUSANDS, "%ld,%03ld bytes"},
    {TXT_JOIN, "%s%s"},
    {TXT_NO_MEMORY_TASK,
     "Insufficient memory for requested operation.  Close unused applications and try again."},
    {TXT_DISK_FULL, "Unable to save '%s'.  Disk may be full."},
    {TXT_SPM_ENVELOPE, "The security module '%s' has indicated that this request be enveloped.  "},
    {TXT_MAIL_SENDING_RECIPIENT, "Sending receipient name to server"},
    {TXT_GOPHER_MENU, "Select one of:\n\n"},
};

TEST(StringTable, TextsAreExact) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(load_text(c.id), c.text);
        EXPECT_STREQ(text_of(c.id), c.text);
    }
}

TEST(StringTable, UnknownIdsAreEmpty) {
    // 19999 and 20130 lie just outside the range that the cut test scans, while 20001 is a hole
    // inside it.
    for (int id : {0, -1, 1, 26, 153, 157, 158, 19999, 20001, 20130, 32767}) {
        SCOPED_TRACE(id);
        EXPECT_STREQ(load_text(id), "");
        EXPECT_STREQ(text_of(id), "");
    }
}

TEST(StringTable, LoadTextSharesOneBuffer) {
    const char* first = load_text(TXT_SUBMIT);
    const char* second = load_text(TXT_RESET);
    // Both are plain pointers, so this compares addresses, not texts.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Reset");
    // An unknown id must not leave the previous text behind.
    EXPECT_STREQ(load_text(20130), "");
}

TEST(StringTable, LoadTextCutsAt255) {
    // The longest texts run past the shared buffer: load_text keeps the
    // first 255 characters, text_of the whole.
    bool found = false;
    for (int id = 20000; id <= 20129; ++id) {
        std::string full = text_of(id);
        // A text of exactly 255 characters still fits whole, so it does not count as a cut one.
        if (full.size() <= 255) continue;
        found = true;
        std::string cut = load_text(id);
        EXPECT_EQ(cut.size(), 255u);
        EXPECT_EQ(cut, full.substr(0, 255));
    }
    EXPECT_TRUE(found) << "no text is longer than the buffer any more; the cut is untested";
}

std::vector<std::string> filter_items(const char* list) {
    std::vector<std::string> items;
    // Items end in a zero byte and an empty item ends the list. "GIF (*.gif)" has 11 characters,
    // so p moves on by 12 to reach "*.gif".
    for (const char* p = list; *p; p += std::strlen(p) + 1) items.emplace_back(p);
    return items;
}

TEST(StringTable, FilterListsArePairs) {
    EXPECT_EQ(filter_items(text_of(TXT_FILTER_GIF)),
              (std::vector<std::string>{"GIF (*.gif)", "*.gif", "Bitmap (*.bmp)", "*.bmp"}));
    // load_text has to carry the zero bytes between the items too; a copy that stopped at the
    // first one would give a single item.
    EXPECT_EQ(filter_items(load_text(TXT_FILTER_EXE)),
              (std::vector<std::string>{"EXE files (*.exe)", "*.exe", "All Files (*.*)", "*.*"}));
    EXPECT_EQ(filter_items(load_text(TXT_FILTER_ALL)),
              (std::vector<std::string>{"All Files (*.*)", "*.*"}));
}

TEST(StringTable, CopyrightTextsFitTheDialog) {
    std::string joined;
    for (int id = TXT_COPYRIGHT_FIRST; id <= TXT_COPYRIGHT_LAST; ++id) {
        SCOPED_TRACE(id);
        std::string part = text_of(id);
        EXPECT_FALSE(part.empty());
        joined += part;
    }
    EXPECT_LT(joined.size(), 4096u);
}

}  // namespace

/*
 * Keeps the program's numbered texts in one constant table and hands them out by id. The table is
 * built and checked at compile time, and both public functions find their entry through the same
 * binary search. load_text copies the entry into one static buffer and cuts it to fit, while
 * text_of returns the stored literal itself, whole. The buffer is the only state that changes, so
 * a result of load_text lasts until the next call, and a result of text_of lasts as long as the
 * program. Neither function fills in placeholders such as %s; that is left to the caller.
 */
#include "resources/strings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

// One row of the table. It owns nothing: text points at a string literal, which lives for the
// whole run, so rows can be constants and their pointers can be handed out freely.
struct TextEntry {
    // The search key. Ids must rise strictly from row to row, so a new row goes where its number
    // belongs, not where its subject fits.
    int id;
    // Read this together with length. A filter text has a NUL after each label and each pattern,
    // so code that stops at the first NUL sees only the first label.
    const char* text;
    // Bytes of the text without the final NUL; filter lists carry NULs of
    // their own, so strlen would stop short.
    std::size_t length;
};

// Takes the literal as an array reference so that the compiler supplies N, the full size with
// every embedded NUL and the final one. A plain const char* has lost that size and does not
// compile here. In a filter literal, take care that no digit directly follows \0, because the
// compiler would read both as one longer octal escape.
template <std::size_t N>
constexpr TextEntry entry(int id, const char (&text)[N]) {
    // Subtracting one drops just the NUL the compiler appends. "Submit" has N = 7 and length 6.
    // "AU (*.au)\0*.au\0" has N = 16 and length 15, so its own last NUL still counts as text and,
    // with the terminator behind it, forms the double NUL that closes a filter list.
    return TextEntry{id, text, N - 1};
}

// Sorted by id: load_text looks texts up by binary search.
constexpr TextEntry TEXTS[] = {
    entry(TXT_HELP_RELOAD, "Reload current document"),
    entry(TXT_HELP_ABOUT, "Display program and system information"),

    entry(TXT_FILTER_AIFF, "AIFF (*.aif)\0*.aif\0"),
    entry(TXT_FILTER_ALL, "All Files (*.*)\0*.*\0"),
    entry(TXT_FILTER_AU, "AU (*.au)\0*.au\0"),
    entry(TXT_FILTER_EXE, "EXE files (*.exe)\0*.exe\0All Files (*.*)\0*.*\0"),
    entry(TXT_FILTER_GIF, "GIF (*.gif)\0*.gif\0Bitmap (*.bmp)\0*.bmp\0"),
    entry(TXT_FILTER_HTML_FILES, "HTML files (*.htm)\0*.htm\0"),
    entry(TXT_FILTER_HTML_TEXT, "HTML (*.htm)\0*.htm\0Plain Text (*.txt)\0*.txt\0"),
    entry(TXT_FILTER_JPEG, "JPEG (*.jpg)\0*.jpg\0Bitmap (*.bmp)\0*.bmp\0"),
    entry(TXT_FILTER_TEXT, "Plain Text (*.txt)\0*.txt\0"),

    entry(TXT_ABOUT_CAPTION, "About %s"),
    entry(TXT_ABOUT_VERSION, "Version: %s"),
    entry(TXT_OUT_OF_MEMORY, "Out of Memory!"),
    entry(TXT_EXPORT_HISTORY, "Export History"),
    entry(TXT_EXPORT_HOTLIST, "Export Hotlist"),
    entry(TXT_UNKNOWN_SIZE, "(unknown size?)"),
    entry(TXT_CHOOSE_HANDLING, "Choose How to Handle:\r\n\r\n"),
    entry(TXT_SAVE_AS, "Save As"),
    entry(TXT_CONFIRM_EXIT, "Are you sure you want to exit?"),
    entry(TXT_SUBMIT, "Submit"),
    entry(TXT_RESET, "Reset"),
    entry(TXT_SOUND_SECONDS, "%d.%d seconds"),
    entry(TXT_SOUND_SECOND, "%d.%d second"),
    entry(TXT_SOUND_ZERO, "0.0 second"),
    entry(TXT_WAITING_ON_MODAL, "Waiting on Modal Dialog Semaphore"),
    entry(TXT_LINK_IMAGE_MAP, "Link: (Image map)"),
    entry(TXT_LINK_PREFIX, "Link: "),
    entry(TXT_NO_LINK, "(No Link)"),
    entry(TXT_FALLBACK_PAGE, "initial.htm"),
    entry(TXT_HOTLIST_FILE, "hotlist.htm"),
    entry(TXT_GLOBHIST_FILE, "globhist.htm"),
    entry(TXT_EXEC_FAILED, "Could not execute command (error %d): %s"),
    entry(TXT_SPM_LOAD_CRASH,
          "An ACCESS VIOLATION occurred while loading a Security Protocol Module '%s'."),
    entry(TXT_SPM_LOAD_FAILED, "Unable to load Security Protocol Module: "),
    entry(TXT_SPM_NO_LIBRARY, "Could not find DLL for Security Protocol Module: "),
    entry(TXT_SPM_NO_ENTRY_POINT, "Could not find Load Entry Point in Security Protocol Module: "),
    entry(TXT_SPM_VERSION_MISMATCH, "Version mismatch in Security Protocol Module: "),
    entry(TXT_SPM_CRASH,
          "An ACCESS VIOLATION occurred in '%s' in Security Protocol Module '%s'."),
    entry(TXT_ERROR_CODE_PREFIX, "ERROR 0x%08lx - "),
    entry(TXT_PREV_INSTANCE, "hPrevInstance is not NULL."),
    entry(TXT_CANNOT_REGISTER_CLASS, "Cannot register class '%s'."),
    entry(TXT_CANNOT_CREATE_WINDOW, "Cannot create a window of class '%s'."),
    entry(TXT_CANNOT_CREATE_FONT, "Cannot create font '%s'."),
    entry(TXT_CANNOT_CREATE_DIALOG, "Cannot create dialog '%s'."),
    entry(TXT_NOT_IMPLEMENTED, "Function '%s' is not implemented for window type '%d'."),
    entry(TXT_CANNOT_FORWARD, "CC_Forward: unable to forward message 0x%x."),

    entry(TXT_CONNECTING_HTTP, "Connecting to HTTP server"),
    entry(TXT_FINDING_ADDRESS, "Finding the address for the system '%s'"),
    entry(TXT_FETCHING_IMAGE, "Fetching image '%s'"),
    entry(TXT_LOADING_IMAGES, "Loading Images"),
    entry(TXT_ACCESSING_URL, "Accessing URL: "),
    entry(TXT_CONNECTING_FTP, "Connecting to FTP server"),
    entry(TXT_LOGGING_INTO_FTP, "Logging into FTP Server"),
    entry(TXT_FTP_DATA_CONNECTION, "Establishing FTP data connection"),
    entry(TXT_SENDING_FTP, "Sending FTP commands"),
    entry(TXT_RECEIVING_FTP_LISTING, "Receiving directory listing from FTP server"),
    entry(TXT_CONNECTING_GOPHER, "Connecting to gopher server"),
    entry(TXT_SENDING_GOPHER, "Sending gopher commands"),
    entry(TXT_RECEIVING_GOPHER, "Receiving gopher data"),
    entry(TXT_CONNECTING_MAIL, "Connecting to mail server"),
    entry(TXT_PROCESSING_AIFF, "Processing AIFF sound file"),
    entry(TXT_PROCESSING_AU, "Processing AU sound file"),

    entry(TXT_HISTORY_TITLE, "<title>Global History</title>\n"),
    entry(TXT_HISTORY_HEADING, "\n<h1>Global History Page</h1>\n"),
    entry(TXT_HOTLIST_TITLE, "<title>Hotlist</title>\n"),
    entry(TXT_HOTLIST_HEADING, "\n<h1>Hotlist Page</h1>\n"),
    entry(TXT_NEWSGROUPS_TITLE, "Available Newsgroups"),
    entry(TXT_NEWSGROUP_TITLE, "Newsgroup %s (Articles %d - %d)"),
    entry(TXT_NEWSGROUP_SUMMARY, "There are %d articles in %s.  Articles %d - %d are shown."),
    entry(TXT_EARLIER_ARTICLES, "Earlier articles"),
    entry(TXT_LATER_ARTICLES, "Later articles"),
    entry(TXT_NO_SUBJECT, "(No subject)"),
    entry(TXT_NEWSGROUPS_LABEL, "Newsgroups:"),
    entry(TXT_REFERENCES_LABEL, "References:"),
    entry(TXT_CONNECTING_NEWS, "Connecting to news server"),
    entry(TXT_RETRIEVING_ARTICLE, "Retrieving news article"),
    entry(TXT_RETRIEVING_GROUP_LIST, "Retrieving newsgroup list"),
    entry(TXT_RETRIEVING_ARTICLE_LIST, "Retrieving news article list"),
    entry(TXT_DOCUMENT_MOVED, "Document moved"),
    entry(TXT_DOWNLOADING, "Downloading: "),
    entry(TXT_RETRIEVING_HEAD, "Retrieving HTTP HEAD information: "),
    entry(TXT_LOADING_MAPS, "Loading maps from "),
    entry(TXT_NO_DOCUMENT, "(No Document)"),
    entry(TXT_UNTITLED, "Untitled"),
    entry(TXT_IMAGE_LABEL, "(Image)"),
    entry(TXT_ISINDEX_PROMPT, "This is a searchable index.  Enter keyword(s): "),
    entry(TXT_SIZE_BYTES, "%ld bytes"),
    entry(TXT_SIZE_THOUSANDS, "%ld,%03ld bytes"),
    entry(TXT_SIZE_MB, "%ld.%ld MB"),

    entry(TXT_JOIN, "%s%s"),
    entry(TXT_NO_MEMORY_TASK,
          "Insufficient memory for requested operation.  Close unused applications and try again."),
    entry(TXT_NOT_FOUND, "'%s' could not be found."),
    entry(TXT_NETWORK_INIT_FAILED,
          "The program could not initialize the network.  Make sure your network connection is "
          "configured correctly.  You can still view local files."),
    entry(TXT_NO_ADDRESS, "The program could not find the address for '%s'."),
    entry(TXT_LOAD_FAILED, "The attempt to load '%s' failed."),
    entry(TXT_NO_URL, "No URL was specified."),
    entry(TXT_UNEXPECTED_RESPONSE,
          "The server sent an unexpected response to the program.  As a result, '%s' was not "
          "loaded."),
    entry(TXT_INVALID_REQUEST, "The server considered the request for '%s' an invalid request."),
    entry(TXT_FORBIDDEN, "You are not allowed to access '%s'."),
    entry(TXT_SERVER_NOT_FOUND, "The server could not find '%s'."),
    entry(TXT_NO_CONTENT, "The link '%s' does not go anywhere."),
    entry(TXT_SERVER_PROBLEM,
          "There was an internal server problem.  As a result, it could not send '%s'."),
    entry(TXT_PARSER_NO_MEMORY,
          "The program was unable to parse the document because of low system memory."),
    entry(TXT_IMAGE_NO_MEMORY,
          "The program was unable to load an image because of low system memory."),
    entry(TXT_DISK_FULL, "Unable to save '%s'.  Disk may be full."),
    entry(TXT_IMAGE_MAP_NOT_LOADED,
          "Clicking on this picture does different things depending on where you click.  You "
          "must first load the image by clicking on it with the right mouse button."),
    entry(TXT_HOTLIST_DUPLICATE, "There is already a hotlist item with this URL."),
    entry(TXT_NO_NEWS_SERVER, "This program is not configured to read news."),
    entry(TXT_NEWS_FORBIDDEN, "You are not allowed to access the news server at '%s'."),
    entry(TXT_NO_SUCH_GROUP, "Your news server doesn't carry that group."),
    entry(TXT_BAD_ARTICLE_RANGE, "The selected range of articles was invalid."),
    entry(TXT_EMPTY_GROUP, "There are no articles in the group '%s'."),
    entry(TXT_NO_XHDR, "Your news server doesn't support the XHDR command."),
    entry(TXT_NO_PASSIVE_FTP, "This FTP server does not support passive mode."),
    entry(TXT_UNKNOWN_PROTOCOL, "This program does not support the protocol for accessing '%s'."),
    entry(TXT_TELNET_NEEDED,
          "This link requires a telnet program.  To follow this link, run your telnet program, "
          "and connect to '%s'."),
    entry(TXT_TELNET_NEEDED_USER,
          "This link requires a telnet program.  To follow this link, run your telnet program, "
          "and connect to '%s'.  Then log in as '%s'."),
    entry(TXT_BAD_IMAGE, "The image could not be shown. Its format may be invalid."),
    entry(TXT_NO_SOUND_DEVICE, "There is no sound device in the system."),
    entry(TXT_SOUND_NO_MEMORY, "There is not enough memory to play the sound."),
    entry(TXT_BAD_SOUND, "This sound file is corrupt or has unrecognized format."),
    entry(TXT_SOUND_BUSY, "The sound device is currently busy."),
    entry(TXT_SPM_ENVELOPE,
          "The security module '%s' has indicated that this request be enveloped.  "),
    entry(TXT_SPM_ENVELOPE_UNSUPPORTED,
          "However, message enveloping is not supported in this copy of %s."),
    entry(TXT_SPM_ENVELOPE_ABORTED,
          "Therefore, the request has been aborted to avoid transmitting possibly sensitive "
          "information in the clear."),
    entry(TXT_SPM_UNWRAP,
          "The security module '%s' has indicated that de-enveloping be performed on this "
          "document.  "),
    entry(TXT_SPM_UNWRAP_UNSUPPORTED,
          "However, message unwrapping is not supported in this copy of %s.  "),
    entry(TXT_SPM_UNWRAP_AS_RECEIVED, "Therefore, the document will be displayed as received."),
    entry(TXT_AUTH_TOO_MANY, "Authentication failed.  Too many attempts.  Access denied."),
    entry(TXT_AUTH_UNSUPPORTED,
          "Authentication is required for this document.  The server did not specify a "
          "supported authentication method."),
    entry(TXT_PAYMENT_UNSUPPORTED,
          "Payment is required for this document.  The server did not specify a supported "
          "payment method."),
    entry(TXT_MAIL_BAD_SENDER, "The sender name '%s' is invalid."),
    entry(TXT_MAIL_NO_CONNECTION, "Connection to host '%s' could not be established."),
    entry(TXT_MAIL_UNKNOWN_RECIPIENT, "The recipient name '%s' is unknown."),
    entry(TXT_MAIL_NO_SERVER, "There is no mail server configured."),
    entry(TXT_MAIL_BAD_SERVER, "The server name '%s' is invalid."),
    entry(TXT_MAIL_SENDING_GREETING, "Sending greeting to server"),
    entry(TXT_MAIL_SENDING_SENDER, "Sending user name to server"),
    entry(TXT_MAIL_SENDING_RECIPIENT, "Sending receipient name to server"),
    entry(TXT_MAIL_SENDING_DATA, "Sending data to server"),
    entry(TXT_MAIL_BAD_RECIPIENT, "The recipient name '%s' is invalid."),
    entry(TXT_DOCUMENT_TOO_LARGE,
          "The document '%s' is larger than this program shows.  Only its first %s are shown."),

    entry(TXT_GOPHER_INDEX,
          "\nThis is a searchable Gopher index.  Please enter keywords to search for.\n"),
    entry(TXT_CSO_INDEX,
          "\nThis is a searchable index of a CSO database.\nPlease enter keywords to search "
          "for. The keywords that you enter will allow you to search on a person's name in "
          "the database.\n"),
    entry(TXT_GOPHER_MENU, "Select one of:\n\n"),
    entry(TXT_CSO_RESULTS, "CSO Search Results"),

    // Our own wording; 20126 is longer than load_text's buffer, so the
    // acknowledgement dialog reads these with text_of.
    entry(TXT_COPYRIGHT_FIRST,
          "The Tarvo, a World Wide Web browser for public terminals.\r\n"
          "Copyright (C) the Tarvo developers.\r\n\r\n"
          "The Tarvo is built with the following software, whose authors we thank.\r\n\r\n"),
    entry(TXT_COPYRIGHT_JPEG,
          "JPEG pictures are decoded with libjpeg-turbo. This software is based in part on "
          "the work of the Independent JPEG Group. The IJG JPEG library is copyright (C) "
          "Thomas G. Lane, Guido Vollbeding and the Independent JPEG Group; libjpeg-turbo is "
          "copyright (C) D. R. Commander and its contributors. Both are used under the IJG "
          "license and a modified BSD license.\r\n\r\n"),
    entry(TXT_COPYRIGHT_GIF,
          "The Graphics Interchange Format(c) is the Copyright property of CompuServe "
          "Incorporated. GIF(sm) is a Service Mark property of CompuServe Incorporated."
          "\r\n\r\n"),
    entry(TXT_COPYRIGHT_QT,
          "Windows, menus, dialogs and drawing use the Qt toolkit, copyright (C) The Qt "
          "Company Ltd. and other contributors, under the GNU Lesser General Public License "
          "version 3.\r\n\r\n"),
    entry(TXT_COPYRIGHT_LAST,
          "Sound is played through the ALSA library, under the GNU Lesser General Public "
          "License. Pages are shown in the Liberation fonts, under the SIL Open Font License."
          "\r\n"),

    entry(TXT_CERT_UNTRUSTED, "The certificate of '%s' is not trusted."),
    entry(TXT_CERT_EXPIRED, "The certificate of '%s' has expired."),
    entry(TXT_CERT_NOT_YET_VALID, "The certificate of '%s' is not valid yet."),
    entry(TXT_CERT_OTHER_NAME, "The certificate of '%s' is for another name."),
    entry(TXT_SECURE_FAILED, "A secure connection to '%s' could not be made."),
    entry(TXT_SPM_RELATIVE_LIBRARY,
          "The library of Security Protocol Module '%s' must be named by an absolute path or be a file "
          "name in the program's folder: %s"),
    entry(TXT_SPM_BAD_REQUEST, "The security module '%s' returned a request that cannot be sent; it was not sent."),
    entry(TXT_MAIL_FIELD_LINES, "The %s field must be one line."),
};

// Walks the table once and checks every row for an allowed id and for its place after the row
// before. It tests range and order only, not completeness: an id that has a constant but no row
// still compiles, and its lookup then finds nothing.
constexpr bool sorted_in_range() {
    for (std::size_t i = 0; i < std::size(TEXTS); ++i) {
        int id = TEXTS[i].id;
        // Three closed ranges. 157 and 20129 pass, while 158 and 20130 fail. A new block of ids
        // needs a further range here, and the assertion text below and the note in strings.h
        // should change with it.
        if (!((id >= 1 && id <= 157) || (id >= 20000 && id <= 20129) || (id >= 20140 && id <= 20149)))
            return false;
        // Using >= rejects equal ids as well as falling ones: 7 followed by 7 fails just as 7
        // followed by 5 does. The i > 0 test has to come first, since the first row has no
        // predecessor and reading one would be out of bounds.
        if (i > 0 && TEXTS[i - 1].id >= id) return false;
    }
    // Reached when no row broke a rule; gaps between ids are allowed.
    return true;
}
// Makes the order the binary search depends on a condition of the build. Without it a misplaced
// row would compile, and some lookups would miss texts that are in the table. The check costs
// nothing at run time.
static_assert(sorted_in_range(),
              "text ids run 1 to 157, 20000 to 20129 and 20140 to 20149, sorted, without repeats");

// Returns the row for an id, or null when the table has none. lower_bound gives the first row
// whose id is not below the key, which need not be a match. For 158, which the range check keeps
// out of the table, it stops at the first row from 20000 upwards, and the comparison at the end
// turns that into null.
const TextEntry* find_text(int id) {
    const TextEntry* end = std::end(TEXTS);
    // The comparison takes a row on the left and a bare number on the right, the order in which
    // lower_bound calls it, so no dummy TextEntry has to be built for the key.
    const TextEntry* it = std::lower_bound(std::begin(TEXTS), end, id,
                                           [](const TextEntry& e, int key) { return e.id < key; });
    // The end test must come first. An id above the last row gives end, which points past the
    // table and must not be read.
    return (it != end && it->id == id) ? it : nullptr;
}

constexpr std::size_t TEXT_BUFFER_SIZE = 256;
// Shared by all calls of load_text. Two results used in one expression are the same pointer and
// show the same text, so copy the first or use text_of when two texts are needed together.
char text_buffer[TEXT_BUFFER_SIZE];

}  // namespace

// Copies by stored length instead of as a C string, so filter lists arrive with their inner NULs.
// The result is never null, and an unknown id cannot be told apart from a row with an empty text.
const char* load_text(int id) {
    const TextEntry* e = find_text(id);
    // Leaves room for the terminator: a text of 300 bytes gives n = 255, one of 6 bytes gives 6.
    // The cut counts bytes and takes no notice of words or placeholders, so a %s near the limit
    // can be lost. An unknown id gives 0.
    std::size_t n = e ? std::min(e->length, TEXT_BUFFER_SIZE - 1) : 0;
    // n is 0 whenever e is null, so this test also keeps the null pointer from being read.
    if (n > 0) std::memcpy(text_buffer, e->text, n);
    // Ends the text at n; bytes of an earlier, longer text may remain behind it. For the AU filter
    // n is 15: byte 14 is the literal's own NUL and byte 15 is this one, so the list still closes
    // with two.
    text_buffer[n] = '\0';
    return text_buffer;
}

// Gives the literal itself, so the pointer stays good across later calls and no length limit
// applies. The length is not passed on: a reader of a filter list must look for the double NUL to
// find its end.
const char* text_of(int id) {
    const TextEntry* e = find_text(id);
    // Never null, so callers can build a std::string from the result without a test, as hover_at
    // does with the link prefix.
    return e ? e->text : "";
}

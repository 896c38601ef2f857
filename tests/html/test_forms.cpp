// Fill-in forms in a real document window: pages come from nginx on
// loopback, submissions go to a scripted server that records every request,
// and the controls are real child windows of the view driven by synthetic
// keys and clicks on the offscreen platform.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/wiring.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "html/builder.h"
#include "html/document.h"
#include "html/forms.h"
#include "html/layout.h"
#include "load/load_hooks.h"
#include "nav/load_manager.h"
#include "load/mime_viewer.h"
#include "platform/controls.h"
#include "platform/loop.h"
#include "platform/window.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "shell/document_window.h"
#include "support/gif_writer.h"
#include "support/net_env.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/script_server.h"

namespace {

// Reads in binary mode, so CR LF pairs and high bytes come through unchanged. A file that cannot
// be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search goes on behind the inserted text, so a replacement that itself contains the marker is
// not expanded again. The marker must not be empty: find would match at the same spot for ever.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::string fixture_path(const std::string& name) { return std::string(TARVO_SOURCE_DIR) + "/tests/html/forms/" + name; }

// Changes the bytes A to Z and nothing else, whatever the locale, so UTF-8 text survives it.
// Header names are compared this way because HTTP does not mind their case.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

struct Recorded {
  std::string line;  // request line without CR LF
  std::string head;  // the whole head
  std::string body;  // what followed the head, without the client's closing CR LF
};

// Cuts a raw request at the first blank line, which stays with the head. Without a blank line
// everything is head and the body stays empty. One trailing CR LF is taken off the body; no form
// data is lost by that, since a line break inside a value travels as %0D%0A.
Recorded split_request(const std::string& raw) {
  Recorded r;
  size_t head_end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, head_end == std::string::npos ? raw.size() : head_end + 4);
  r.line = raw.substr(0, raw.find("\r\n"));
  if (head_end != std::string::npos) r.body = raw.substr(head_end + 4);
  if (r.body.size() >= 2 && r.body.compare(r.body.size() - 2, 2, "\r\n") == 0) r.body.resize(r.body.size() - 2);
  return r;
}

class Forms : public ::testing::Test {
 protected:
  // Runs once for the whole suite, and the order matters: the script server must be listening
  // before the pages are written, because its port goes into them in place of @SERVER@.
  static void SetUpTestSuite() {
    net_test_init();
    prefs_set_defaults();
    mime_table_init();
    root_ = new std::string(test_temp_dir());
    script_ = new ScriptServer;
    ScriptCase answer;
    ASSERT_TRUE(parse_script_case(read_file(fixture_path("answer.case")), answer));
    ASSERT_TRUE(script_->start(answer));
    std::string server = "http://127.0.0.1:" + std::to_string(script_->port());
    std::string filler;
    for (int i = 0; i < 200; ++i) filler += "<P>Filler line " + std::to_string(i) + "\n";
    // Each fixture is written twice, differing in the form method: order.html submits with get,
    // post-order.html with POST.
    for (const char* name : {"order.html", "radios.html", "search.html", "keys.html", "sizes.html", "lists.html"}) {
      std::string page = read_file(fixture_path(name));
      replace_all(page, "@SERVER@", server);
      replace_all(page, "@FILLER@", filler);
      std::string get = page, post = page;
      replace_all(get, "@METHOD@", "get");
      replace_all(post, "@METHOD@", "POST");
      // The unnamed stream closes at the end of the statement, so the page is complete on disk
      // before nginx can be asked for it.
      std::ofstream(*root_ + "/" + name, std::ios::binary) << get;
      std::ofstream(*root_ + "/post-" + name, std::ios::binary) << post;
    }
    GifFile dot;
    dot.global_table = gif_grey_table(2);
    // The frame needs one colour index for each pixel: 20 * 10 = 200, all of them index 1.
    dot.frames.push_back(GifFrame{0, 0, 20, 10, std::vector<uint8_t>(200, 1)});
    std::vector<uint8_t> gif = gif_encode(dot);
    std::ofstream(*root_ + "/dot.gif", std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), gif.size());
    nginx_ = new NginxServer;
    ASSERT_TRUE(nginx_->start(*root_)) << "nginx did not start";
  }
  // A failed ASSERT in the setup returns early and can leave nginx_ null; deleting a null pointer
  // does nothing, so this works after a partial start as well.
  static void TearDownTestSuite() {
    delete nginx_;
    delete script_;
    delete root_;
  }

  void SetUp() override { wire_subsystems(); }
  // Loads are cancelled and given time to end before the window goes, so that no task is left
  // working for a closed window. A test that closed its own window sets w to null and skips this
  // part.
  void TearDown() override {
    if (w && browser_window_alive(w)) {
      task_cancel_window(w);
      net_run_until_no_tasks(2000);
      close_document_window(w);
    }
    take_errors();
  }

  // Opens a document window on a page of the nginx folder and waits until
  // everything it started has finished.
  // Big pages get longer: a loaded machine runs many test programs at once.
  void open(const std::string& path, int timeout_ms = 15000) {
    open_document_window(nginx_->url(path).c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
    // The new window is picked up from the global, so nothing may activate another window between
    // these two lines.
    w = active_window;
    ASSERT_NE(w, nullptr);
    settle(timeout_ms);
    ASSERT_NE(w->current_document, nullptr);
    ASSERT_EQ(w->current_document->url, nginx_->url(path));
    // This pointer is not kept up to date: once a submission or navigate has replaced the page,
    // doc still means the old one, and a test must read w->current_document again.
    doc = w->current_document;
  }
  // Waits for the tasks of this window alone, then lets queued window events run, as layout and
  // control changes may hang on them. A timeout marks the test as failed but returns from this
  // helper only; the caller carries on.
  void settle(int timeout_ms = 15000) {
    ASSERT_TRUE(net_run_until([this] { return task_count_window(w) == 0; }, timeout_ms));
    platform_pump();
  }

  // The element of the control named `name` of a kind (the first one).
  int32_t find(const std::string& name, uint8_t kind = 0) const {
    // Follows the next links, which give page order, and passes over elements without a control.
    // Kind 0 accepts any kind. A control without a name compares as the empty string, so find("")
    // would return the first nameless one.
    for (int32_t i = doc->first(); i != NO_ELEMENT; i = doc->elements[size_t(i)].next) {
      const Element& e = doc->elements[size_t(i)];
      if (!e.control || (kind && e.kind != kind)) continue;
      std::string n = e.name >= 0 ? doc->pool.copy_out(e.name, e.name_length) : std::string();
      if (n == name) return i;
    }
    return NO_ELEMENT;
  }
  // NO_WINDOW has two meanings here: no such control, or a control that has no window of its own,
  // as image buttons do.
  Window window_of(const std::string& name, uint8_t kind = 0) const {
    int32_t i = find(name, kind);
    return i == NO_ELEMENT ? NO_WINDOW : doc->elements[size_t(i)].control->window;
  }
  const FormControl* control(const std::string& name, uint8_t kind = 0) const {
    int32_t i = find(name, kind);
    return i == NO_ELEMENT ? nullptr : doc->elements[size_t(i)].control;
  }
  // The last request the script server read, once the window settled.
  Recorded last_request(int timeout_ms = 15000) {
    // Settling first makes sure the request has been read and its answer loaded, so callers may
    // look at w->current_document straight afterwards. If nothing was sent, this returns a request
    // left by an earlier test, or empty strings when there is none.
    settle(timeout_ms);
    auto all = script_->requests();
    return all.empty() ? Recorded{} : split_request(all.back());
  }
  // The script server is shared by the suite and its list keeps growing, so a test compares with a
  // count taken at its start, never with a fixed number.
  size_t request_count() const { return script_->requests().size(); }
  std::string action(const std::string& path) const { return script_->url(path); }
  void click(Window control) {
    ASSERT_TRUE(field_is_control(control));
    platform_click_control(control);
  }
  // Focus and the pump come first because a control has no toolkit widget until it is approached;
  // the typed text needs one to land in.
  void type_into(Window control, const std::string& text) {
    window_set_focus(control);
    platform_pump();
    platform_type_text(text, control);
  }
  // Where the submit button without a name is.
  Window unnamed_submit() const {
    // A negative name offset means that the tag had no NAME, which is not the same as an empty
    // name.
    for (const Element& e : doc->elements)
      if (e.kind == EK_SUBMIT && e.name < 0) return e.control->window;
    return NO_WINDOW;
  }

  static NginxServer* nginx_;
  static ScriptServer* script_;
  static std::string* root_;
  BrowserWindow* w = nullptr;
  Document* doc = nullptr;
};

NginxServer* Forms::nginx_ = nullptr;
ScriptServer* Forms::script_ = nullptr;
std::string* Forms::root_ = nullptr;

// Every kind of control the page starts with, in page order, as the
// encoding rule writes it.
const char ORDER_PAIRS[] =
    "t=a+b%26c&h=%E9&empty=&s1=First&s2=v2&m=x&m=z+z&c1=on&r=r2&ta=line1%0D%0Aline2&pw=secret";

TEST_F(Forms, GetSendsEveryControlByteForByteAndShowsTheAnswer) {
  open("/order.html");
  click(window_of("go", EK_SUBMIT));
  Recorded r = last_request();
  // The pressed button adds its own pair after the others. ORDER_PAIRS holds no button, so each
  // test appends the one it used.
  EXPECT_EQ(r.line, std::string("GET /cgi/order?") + ORDER_PAIRS + "&go=Send HTTP/1.0");
  EXPECT_EQ(r.head.find("Referer: " + nginx_->url("/order.html") + "\r\n") != std::string::npos, true) << r.head;
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->url, action("/cgi/order?") + ORDER_PAIRS + "&go=Send");
  EXPECT_EQ(w->current_document->title, "Answer");
}

// Names and values go out in the page's character set: UTF-8 pages send
// UTF-8, Windows-1252 pages their bytes, and what that set lacks as a
// character reference. Typed text counts the same.
TEST_F(Forms, ValuesAreSentInThePageCharacterSet) {
  std::string server = "http://127.0.0.1:" + std::to_string(script_->port());
  struct Case {
    const char* page;
    std::string bytes;
    const char* query;
  };
  // Both fields end up holding four characters: e acute, a long dash, a Greek kappa and the typed
  // u umlaut. Windows-1252 has no kappa, so the second page sends the reference &#922; with its
  // marks escaped, %26%23922%3B, while the umlaut goes out as the single byte %FC instead of
  // %C3%BC.
  const Case cases[] = {
      {"/utf8-form.html",
       "<meta charset=utf-8><form action=\"" + server + "/cgi/u\">"
       "<input name=\"n\xc3\xa9\" value=\"\xc3\xa9\xe2\x80\x94\xce\x9a\"><input type=submit name=go value=Go></form>",
       "GET /cgi/u?n%C3%A9=%C3%A9%E2%80%94%CE%9A%C3%BC&go=Go HTTP/1.0"},
      {"/latin-form.html",
       "<form action=\"" + server + "/cgi/u\"><input name=\"n\xe9\" value=\"\xe9\x97&#922;\">"
       "<input type=submit name=go value=Go></form>",
       "GET /cgi/u?n%E9=%E9%97%26%23922%3B%FC&go=Go HTTP/1.0"},
  };
  for (const Case& c : cases) {
    std::ofstream(*root_ + c.page, std::ios::binary) << c.bytes;
    open(c.page);
    // The same UTF-8 name finds the field on both pages: the document holds names in UTF-8
    // whatever the page was written in, and the page's set matters again only on sending.
    Window field = window_of("n\xc3\xa9");
    ASSERT_NE(field, NO_WINDOW) << c.page;
    window_set_focus(field);
    // End puts the caret behind the page's value, so that the typed letter comes last in the
    // expected query.
    platform_press_key(KEY_END, 0, field);
    platform_type_text("\xc3\xbc", field);
    click(window_of("go", EK_SUBMIT));
    EXPECT_EQ(last_request().line, c.query) << c.page;
    // Each round opens a window of its own, so this one is shut down here in the same order as in
    // TearDown. Clearing w keeps TearDown from handling it a second time.
    task_cancel_window(w);
    net_run_until_no_tasks(2000);
    close_document_window(w);
    w = nullptr;
  }
}

TEST_F(Forms, PostSendsTheSameBodyWithTheFormType) {
  open("/post-order.html");
  // A submit button without a name adds nothing.
  click(unnamed_submit());
  Recorded r = last_request();
  EXPECT_EQ(r.line, "POST /cgi/order HTTP/1.0");
  std::string head = lower(r.head);
  EXPECT_NE(head.find("\r\ncontent-type: application/x-www-form-urlencoded\r\n"), std::string::npos) << r.head;
  // The length counts the encoded pairs alone. The closing CR LF that split_request takes off is
  // not part of it.
  EXPECT_NE(head.find("\r\ncontent-length: " + std::to_string(strlen(ORDER_PAIRS)) + "\r\n"), std::string::npos)
      << r.head;
  EXPECT_EQ(r.body, ORDER_PAIRS);
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "Answer");
}

TEST_F(Forms, SubmissionIsLoadedAnewEachTime) {
  open("/order.html");
  size_t before = request_count();
  click(window_of("go", EK_SUBMIT));
  settle();
  ASSERT_TRUE(navigate(w, nginx_->url("/order.html").c_str()) == 0);
  settle();
  // The form was loaded a second time, so the controls must be looked up in the new document.
  doc = w->current_document;
  click(window_of("go", EK_SUBMIT));
  settle();
  // Both submissions have the same URL. Had the second been answered from a stored copy, the count
  // would stop at before + 1.
  EXPECT_EQ(request_count(), before + 2);
}

TEST_F(Forms, TypedValuesAreSentAndResetPutsThePageValuesBack) {
  open("/order.html");
  Window t = window_of("t");
  window_set_focus(t);
  platform_press_key(KEY_END, 0, t);
  platform_type_text("!x", t);
  EXPECT_EQ(field_text(t), "a b&c!x");
  field_set_text(window_of("ta"), "new");
  field_set_check(window_of("c1"), false);
  field_set_check(window_of("c2"), true);
  field_list_set_current(window_of("s2"), 0);
  field_list_clear_selection(window_of("m"));
  field_list_set_selected(window_of("m"), 1, true);
  // form_submission builds the address without sending anything; the null point means that no
  // picture was clicked. Against ORDER_PAIRS, t gains %21x, s2 falls back to v1, m has y alone, c1
  // disappears because an unchecked box sends nothing, and c2 comes in with its value no.
  EXPECT_EQ(form_submission(w, find("go"), nullptr),
            action("/cgi/order?") +
                "t=a+b%26c%21x&h=%E9&empty=&s1=First&s2=v1&m=y&c2=no&r=r2&ta=new&pw=secret&go=Send");

  Window reset = NO_WINDOW;
  for (const Element& e : doc->elements)
    if (e.kind == EK_RESET) reset = e.control->window;
  EXPECT_EQ(field_text(reset), "Reset");
  click(reset);
  // The whole address is compared, so a control that the reset missed would show up here,
  // whichever kind it is.
  EXPECT_EQ(form_submission(w, find("go"), nullptr), action("/cgi/order?") + ORDER_PAIRS + "&go=Send");
  EXPECT_EQ(field_text(t), "a b&c");
}

// Controls make their toolkit widget only when the user comes near; the
// values they hold before and after must be the same.
TEST_F(Forms, ControlsKeepTheirValuesWhenTheirWidgetsAreMade) {
  open("/order.html");
  const std::string before = form_submission(w, find("go"), nullptr);
  EXPECT_EQ(before, action("/cgi/order?") + ORDER_PAIRS + "&go=Send");
  std::vector<Window> controls;
  for (const Element& e : doc->elements)
    if (e.control && e.control->window) controls.push_back(e.control->window);
  // Guards the loop below, which would pass without testing anything if the page had produced no
  // control windows.
  ASSERT_GT(controls.size(), 10u);
  // Still no widget, although form_submission has already read the values: reading a resting
  // control must not create one.
  EXPECT_FALSE(field_realized(window_of("t")));
  for (Window c : controls) {
    window_set_focus(c);
    platform_pump();
    EXPECT_TRUE(field_realized(c));
    EXPECT_EQ(field_focus(), c);
  }
  // Equal strings mean that no value was lost or altered on its way into a widget, line breaks and
  // selections included.
  EXPECT_EQ(form_submission(w, find("go"), nullptr), before);
  EXPECT_EQ(field_text(window_of("ta")), "line1\r\nline2");
  EXPECT_EQ(field_list_text(window_of("s1"), 0), "First");
}

// What a person does with the mouse: the pointer comes to a resting
// control, whose widget is made then, and the click reaches it.
TEST_F(Forms, MouseClicksReachControlsThatWereOnlyPictures) {
  open("/radios.html");
  std::vector<int32_t> radios;
  for (int32_t i = 0; i < doc->count(); ++i)
    if (doc->elements[size_t(i)].kind == EK_RADIO) radios.push_back(i);
  ASSERT_EQ(radios.size(), 4u);
  const Element& e = doc->elements[size_t(radios[2])];
  Window radio = e.control->window;
  EXPECT_FALSE(field_realized(radio));
  window_activate(w->frame);
  // Element boxes are in document coordinates, so the scroll offset is taken off to get a point in
  // the view. The 3 pixels put the click inside the button and not on its edge.
  platform_click_at(w->view_hwnd, e.box.left - w->scroll_x + 3, e.box.top - w->scroll_y + 3);
  EXPECT_TRUE(field_realized(radio));
  EXPECT_TRUE(field_checked(radio));
  // This button starts out checked and shares a group with the clicked one, so the click has to
  // take its mark away.
  EXPECT_FALSE(field_checked(doc->elements[size_t(radios[0])].control->window));
}

TEST_F(Forms, ImageButtonsSendTheClickInsideTheirBorder) {
  open("/order.html");
  int32_t pic = find("pic", EK_INPUT_IMAGE);
  ASSERT_NE(pic, NO_ELEMENT);
  Element& e = doc->elements[size_t(pic)];
  // An image button is drawn by the view like a picture. It has a control record but no child
  // window, so it cannot be clicked through click().
  EXPECT_EQ(e.control->window, NO_WINDOW);
  EXPECT_TRUE(e.flags & EF_ISMAP);
  EXPECT_EQ(doc->pool.copy_out(e.href, e.href_length), "Submit form");
  e.border = 2;
  // The point is in document coordinates and border included. With the border of 2 set above, 10 -
  // 2 = 8 and 7 - 2 = 5 are sent.
  FormPoint p{e.box.left + 10, e.box.top + 7};
  EXPECT_EQ(form_submission(w, pic, &p), action("/cgi/order?") + ORDER_PAIRS + "&pic.x=8&pic.y=5");
  // Without a name the pair has no dot.
  int32_t unnamed = NO_ELEMENT;
  for (int32_t i = 0; i < doc->count(); ++i)
    if (doc->elements[size_t(i)].kind == EK_INPUT_IMAGE && doc->elements[size_t(i)].name < 0) unnamed = i;
  ASSERT_NE(unnamed, NO_ELEMENT);
  const Element& u = doc->elements[size_t(unnamed)];
  // Adding the border here cancels its subtraction, so 3 and 4 are expected however wide it is.
  FormPoint q{u.box.left + u.border + 3, u.box.top + u.border + 4};
  EXPECT_EQ(form_submission(w, unnamed, &q), action("/cgi/order?") + ORDER_PAIRS + "&x=3&y=4");

  // The view's hook takes the point inside the picture, as a click gives it.
  view_hooks.submit_image_button(w, pic, 8, 5);
  Recorded r = last_request();
  EXPECT_EQ(r.line, std::string("GET /cgi/order?") + ORDER_PAIRS + "&pic.x=8&pic.y=5 HTTP/1.0");
}

TEST_F(Forms, RadioGroupsSpanFormsAndNamesMatchExactly) {
  open("/radios.html");
  std::vector<Window> radios;
  for (const Element& e : doc->elements)
    if (e.kind == EK_RADIO) radios.push_back(e.control->window);
  ASSERT_EQ(radios.size(), 4u);
  // Two buttons may start out checked because their names differ in case, which makes them
  // separate groups.
  EXPECT_TRUE(field_checked(radios[0]));
  EXPECT_TRUE(field_checked(radios[1]));
  click(radios[3]);
  EXPECT_FALSE(field_checked(radios[0]));  // same name "r", other form
  EXPECT_TRUE(field_checked(radios[1]));   // "R" is another group
  EXPECT_FALSE(field_checked(radios[2]));
  EXPECT_TRUE(field_checked(radios[3]));
  // Clicking a checked radio button leaves it checked.
  click(radios[3]);
  EXPECT_TRUE(field_checked(radios[3]));
}

TEST_F(Forms, IsindexSendsTheKeywordsInPlaceOfTheOldQuery) {
  open("/search.html");
  Window field = window_of("isindex", EK_INPUT_TEXT);
  ASSERT_TRUE(field_is_control(field));
  bool prompt = false;
  for (const Element& e : doc->elements)
    if (e.kind == EK_TEXT && doc->pool.copy_out(e.text, e.text_length).find("searchable index") != std::string::npos)
      prompt = true;
  EXPECT_TRUE(prompt);
  type_into(field, "two words&more");
  platform_press_key(KEY_RETURN, 0, field);
  Recorded r = last_request();
  // The keywords are encoded like a form value but stand alone after the question mark, with no
  // name and no equals sign.
  EXPECT_EQ(r.line, "GET /search?two+words%26more HTTP/1.0");
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "Answer");
}

TEST_F(Forms, TabWalksTheControlsAndScrollsThemIntoView) {
  open("/keys.html");
  Window outside = window_of("outside"), first = window_of("first"), check = window_of("c"),
         grid = window_of("grid"), list = window_of("s"), last = window_of("last");
  Window submit = NO_WINDOW;
  for (const Element& e : doc->elements)
    if (e.kind == EK_SUBMIT) submit = e.control->window;
  window_set_focus(outside);
  platform_pump();
  // The walk starts from outside and comes back to it, so the list also covers the step from the
  // last control round to the first.
  const std::vector<Window> order = {first, check, grid, list, submit, last, outside};
  for (Window expected : order) {
    // The key is addressed to the same window every time; the next stop depends on where the focus
    // is, not on that window.
    platform_press_key(KEY_TAB, 0, outside);
    EXPECT_EQ(field_focus(), expected);
  }
  // The last field is far down: it was scrolled fully into view on the way.
  ASSERT_GT(doc->max_scroll_y, 0);
  platform_press_key(KEY_TAB, MOD_SHIFT, outside);
  EXPECT_EQ(field_focus(), last);
  const Element& far = doc->elements[size_t(find("last"))];
  Rect client = window_client_rect(w->view_hwnd);
  // At least 2 pixels of the view stay free above the field, and the next check asks the same
  // below it.
  EXPECT_GE(far.box.top - w->scroll_y, 2);
  EXPECT_LE(far.box.bottom - w->scroll_y, client.height() - 2);
  // The control window moved with the scrolling.
  Rect r = window_rect(last), view = window_rect(w->view_hwnd);
  // Both rectangles are in screen coordinates, so their difference is the place inside the view.
  // It must match the element's place after scrolling, or the control would float apart from its
  // page.
  EXPECT_EQ(r.top - view.top, far.box.top - w->scroll_y);
  platform_press_key(KEY_TAB, MOD_SHIFT, outside);
  EXPECT_EQ(field_focus(), submit);

  // Esc hands the keyboard back to the frame.
  platform_press_key(KEY_ESCAPE, 0, outside);
  EXPECT_EQ(window_focus(), w->frame);
}

TEST_F(Forms, EnterSubmitsFromOneLineFieldsOnly) {
  open("/keys.html");
  size_t before = request_count();
  // Outside any form: nothing happens.
  window_set_focus(window_of("outside"));
  platform_press_key(KEY_RETURN, 0, window_of("outside"));
  settle();
  EXPECT_EQ(request_count(), before);
  // In a five-row field Enter is a new line.
  Window grid = window_of("grid");
  EXPECT_EQ(control("grid")->multi_line, 1);
  type_into(grid, "ab");
  platform_press_key(KEY_RETURN, 0, grid);
  platform_type_text("cd", grid);
  settle();
  EXPECT_EQ(request_count(), before);
  // Enter is stored as CR LF, which is why the query further down has %0D%0A between ab and cd.
  EXPECT_EQ(field_text(grid), "ab\r\ncd");
  // In a one-line field it submits the form.
  Window first = window_of("first");
  window_set_focus(first);
  platform_press_key(KEY_RETURN, 0, first);
  Recorded r = last_request();
  EXPECT_EQ(request_count(), before + 1);
  EXPECT_EQ(r.line, "GET /keys?first=1&h=x&grid=ab%0D%0Acd&s=a HTTP/1.0");
}

TEST_F(Forms, ControlsAreSizedFromTheControlFontAndCapped) {
  open("/sizes.html");
  FontMetrics m = control_font_metrics();
  struct Case {
    const char* name;
    int32_t width, height;
  };
  GlyphSize glyph = check_box_glyph_size();
  // Expected sizes are worked out from the live font, so they hold for any font the platform
  // supplies. With an average width of 6 and a height of 13, plain would be 22 * 6 = 132 wide and
  // 13 + 10 = 23 high. An entry with FORM_COLUMNS_MAX or FORM_ROWS_MAX is one held at the cap.
  const Case cases[] = {
      {"plain", 22 * m.average_width, m.height + 10},
      {"wide", 32 * m.average_width, m.height + 10},
      {"negative", 22 * m.average_width, m.height + 10},
      {"huge", (FORM_COLUMNS_MAX + 2) * m.average_width, FORM_ROWS_MAX * m.height + 10},
      {"grid", 32 * m.average_width, 5 * m.height + 10},
      {"pw", 10 * m.average_width, m.height + 10},
      {"go", control_text_width("Send it") + 10, m.height + 7},
      {"c", glyph.width, glyph.height},
      {"dd", (int32_t(strlen("a rather longer option text")) + 5) * m.average_width, dropdown_closed_height()},
      {"list", (int32_t(strlen("a value that is longer than its text")) + 5) * m.average_width, list_box_height(3)},
      {"many", 15 * m.average_width, list_box_height(FORM_ROWS_MAX)},
      {"area", 25 * m.average_width, 3 * m.height + 26},
      {"vast", 40 * m.average_width, FORM_ROWS_MAX * m.height + 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FormControl* fc = control(c.name);
    ASSERT_NE(fc, nullptr);
    ASSERT_TRUE(field_is_control(fc->window));
    Rect r = window_rect(fc->window);
    EXPECT_EQ(r.width(), c.width);
    EXPECT_EQ(r.height(), c.height);
    EXPECT_TRUE(window_visible(fc->window));
    // Layout made room for exactly that.
    const Element& e = doc->elements[size_t(find(c.name))];
    EXPECT_EQ(e.box.right - e.box.left, c.width);
  }
  // MAXLENGTH caps what can be typed.
  Window pw = window_of("pw");
  // Six characters are typed and the first four stay; the rest are refused, not swapped in for
  // earlier ones.
  type_into(pw, "123456");
  EXPECT_EQ(field_text(pw), "1234");
  // Ids count up from 8192 in page order.
  EXPECT_EQ(field_id(window_of("plain")), FIRST_CONTROL_ID);
  EXPECT_EQ(field_id(window_of("wide")), FIRST_CONTROL_ID + 1);
}

TEST_F(Forms, ListBoxesShowTheirSizeInWholeRows) {
  open("/lists.html");
  struct Case {
    const char* name;
    int rows;
  };
  const Case cases[] = {{"four", 4}, {"picks", SELECT_MULTIPLE_ROWS}, {"two", 2}, {"nine", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window list = window_of(c.name);
    ASSERT_TRUE(field_is_control(list));
    // The list is asked how many rows it shows. The size test takes its expected heights from
    // list_box_height itself, so a mistake in that function would be noticed here and not there.
    EXPECT_EQ(field_list_rows_in_view(list), c.rows);
  }
}

TEST_F(Forms, ControlsHideWhenTheirPageIsLeftAndComeBackWithIt) {
  open("/order.html");
  // The handle is taken before the click, so that the check afterwards does not need to go through
  // doc, whose page has been left by then.
  Window t = window_of("t");
  EXPECT_TRUE(window_visible(t));
  click(window_of("go", EK_SUBMIT));
  settle();
  EXPECT_EQ(w->current_document->title, "Answer");
  EXPECT_FALSE(window_visible(t));
}

// Hostile pages: they load, nothing is bigger than the caps, and a large
// form is sent whole.
TEST_F(Forms, HostilePagesLoadAndLargeFormsAreSentWhole) {
  std::string server = "http://127.0.0.1:" + std::to_string(script_->port());
  std::string page = "<HTML><BODY><FORM METHOD=post ACTION=\"" + server + "/big\">\n";
  std::string expected;
  // Builds the expected body with form_encode itself, so this test shows that no pair is lost, cut
  // or moved. The encoding rule has its own test below. Pairs must be added in page order.
  auto pair = [&](const std::string& name, const std::string& value) {
    if (!expected.empty()) expected += '&';
    std::string enc;
    form_encode(enc, name);
    enc += '=';
    form_encode(enc, value);
    expected += enc;
  };
  for (int i = 0; i < 5000; ++i) {
    std::string name = "f" + std::to_string(i);
    // The sizes rotate between far too large, negative and ordinary: field 0 asks for 999999
    // columns and rows, field 1 for -5, field 2 for 7.
    page += "<INPUT NAME=" + name + " VALUE=\"v " + std::to_string(i) + "\" SIZE=\"" +
            (i % 3 == 0 ? "999999,999999" : i % 3 == 1 ? "-5" : "7") + "\">\n";
    pair(name, "v " + std::to_string(i));
  }
  page += "<SELECT NAME=huge>";
  for (int i = 0; i < 100000; ++i) page += "<OPTION VALUE=o" + std::to_string(i) + ">option " + std::to_string(i);
  page += "</SELECT>\n";
  // No option is marked as selected, so a drop-down list sends its first one.
  pair("huge", "o0");
  std::string long_text(2000, 'q');
  page += "<SELECT NAME=longopt><OPTION VALUE=\"" + long_text + "\">" + long_text + "</SELECT>\n";
  // The page gives 2000 letters, but an option is kept only up to BUILDER_OPTION_MAX, and the
  // shortened value is what gets sent.
  pair("longopt", long_text.substr(0, BUILDER_OPTION_MAX));
  std::string area(3 * 1024 * 1024, 'w');
  // Makes lines of 80 letters: the breaks fall on 80, 161, 242 and so on, 81 apart because the
  // break itself takes one place.
  for (size_t i = 80; i < area.size(); i += 81) area[i] = '\n';
  page += "<TEXTAREA NAME=area ROWS=999999 COLS=999999>" + area + "</TEXTAREA>\n";
  page += "<INPUT TYPE=submit></FORM></BODY></HTML>\n";
  std::ofstream(*root_ + "/hostile.html", std::ios::binary) << page;

  open("/hostile.html", 100000);
  int controls = 0;
  for (const Element& e : doc->elements) {
    if (!e.control || !e.control->window) continue;
    ++controls;
    Rect r = window_rect(e.control->window);
    EXPECT_LE(r.width(), (FORM_COLUMNS_MAX + 5) * control_font_metrics().average_width * 2);
    EXPECT_LE(r.height(), FORM_ROWS_MAX * control_font_metrics().height + 26);
  }
  // 5000 input fields, two lists, one text area and the submit button, 5004 in all.
  EXPECT_EQ(controls, 5000 + 2 + 1 + 1);
  EXPECT_EQ(field_list_count(window_of("huge")), 100000);
  EXPECT_EQ(field_list_text(window_of("longopt"), 0).size(), BUILDER_OPTION_MAX);

  // What the user types into the text area goes out whole.
  std::string typed(2 * 1024 * 1024, 'x');
  field_set_text(window_of("area"), typed);
  // The pair is added only now because the typed text takes the place of the page's three
  // megabytes. It still comes last, as the text area follows both lists, and the nameless submit
  // button adds nothing.
  pair("area", typed);
  Window submit = NO_WINDOW;
  for (const Element& e : doc->elements)
    if (e.kind == EK_SUBMIT) submit = e.control->window;
  click(submit);
  Recorded r = last_request(100000);
  EXPECT_EQ(r.line, "POST /big HTTP/1.0");
  EXPECT_EQ(r.body.size(), expected.size());
  // A plain comparison, since EXPECT_EQ would print both bodies, over two megabytes each, on
  // failure. The size check before it tells whether something was cut.
  EXPECT_TRUE(r.body == expected);
  EXPECT_EQ(w->current_document->title, "Answer");
}

}  // namespace

// The encoding rule on its own: what is kept, what becomes '+', and the
// rest as two upper-case hexadecimal digits.
TEST(FormEncoding, KeepsTheSafeCharactersAndEscapesTheRest) {
  // The input is a std::string and not a C string because one case begins with a zero byte and
  // needs its length given.
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a b&c", "a+b%26c"},
      {"\xE9", "%E9"},
      {"*-.@_AZaz09", "*-.@_AZaz09"},
      {"~/?=+%", "%7E%2F%3F%3D%2B%25"},
      {std::string("\x00\x1F\x7F\x80\xFF", 5), "%00%1F%7F%80%FF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // form_encode appends to its output, so each case starts from a fresh string.
    std::string out;
    form_encode(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

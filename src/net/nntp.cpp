#include "net/nntp.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/url.h"
#include "load/file/listing.h"
#include "load/protocol.h"
#include "load/stream.h"
#include "net/connection.h"
#include "net/line_protocol.h"
#include "net/socket_api.h"
#include "net/wait_table.h"
#include "resources/strings.h"

namespace {

// Characters of one name in a list of groups or references.
constexpr size_t LINK_NAME_MAX = 128;
// Articles of a group page whose memory is set aside before they come,
// and the bytes of HTML a typical article line of the page takes.
constexpr int64_t GROUP_ARTICLES_RESERVED = int64_t(1) << 16;
constexpr int64_t GROUP_LINE_BYTES = 160;

enum : int32_t {
  NEWS_OPENED = 1,
  NEWS_GREETED = 2,
  NEWS_ASKED = 3,
  NEWS_READ = 4,
  NEWS_IDS_ASKED = 5,
  NEWS_IDS_READ = 6,
  NEWS_SUBJECTS_ASKED = 7,
  NEWS_SUBJECTS_READ = 8,
  NEWS_SENDERS_ASKED = 9,
  NEWS_SENDERS_READ = 10,
};

bool starts_nocase(const std::string& line, const char* head) {
  size_t n = std::strlen(head);
  return line.size() >= n && compare_nocase_n(line.c_str(), head, n) == 0;
}

std::string_view trimmed_view(std::string_view text) {
  // Plain loops: find_first_not_of looks each character up in the set, and
  // a group page trims three texts per article.
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string trimmed(const std::string& text) { return std::string(trimmed_view(text)); }

std::string news_link(const std::string& name, const std::string& text) {
  return "<A HREF=\"news:" + html_escape(name) + "\">" + html_escape(text) + "</A>";
}

// A numbered text with each "%s" or "%d" filled in turn (the numbers of a
// group may be beyond what a printf "%d" takes).
std::string filled(int id, std::initializer_list<std::string> parts) {
  std::string out;
  auto part = parts.begin();
  for (const char* p = load_text(id); *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && part != parts.end()) {
      out += *part++;
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// Reads "number rest" of an XHDR line; false without a number. `rest`
// looks into `line`. The number is read as strtoll reads it (leading
// white space and a "+" taken, a number too big for 64 bits kept as the
// largest there is), without its locale look-ups: a group page reads
// three such lines per article.
bool header_line(std::string_view line, int64_t& number, std::string_view& rest) {
  const char* p = line.data();
  const char* end = p + line.size();
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  if (p < end && *p == '+') ++p;
  const char* digits = p;
  int64_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    int d = *p - '0';
    n = n > (INT64_MAX - d) / 10 ? INT64_MAX : n * 10 + d;
  }
  if (p == digits || n <= 0) return false;
  number = n;
  rest = std::string_view(p, size_t(end - p));
  rest = rest.substr(0, rest.find('\0'));  // a NUL ends it, as it ends a C text
  rest = trimmed_view(rest);
  return true;
}

// The sender as news_sender gives it, as a view into `from` where it can
// be, else made in `scratch`.
std::string_view sender_of(std::string_view from, std::string& scratch) {
  size_t open = from.find('(');
  size_t close = open == std::string_view::npos ? open : from.find(')', open + 1);
  if (close != std::string_view::npos) return trimmed_view(from.substr(open + 1, close - open - 1));
  std::string_view out = from;
  size_t lt = from.find('<');
  if (lt != std::string_view::npos) {
    size_t gt = from.find('>', lt);
    scratch.assign(from.substr(0, lt));
    if (gt != std::string_view::npos) scratch.append(from.substr(gt + 1));
    out = scratch;
  }
  out = trimmed_view(out);
  // A sender given only as "<address>" still names someone.
  return out.empty() ? trimmed_view(from) : out;
}

}  // namespace

bool news_ask_from_address(const std::string& address, NewsAsk& ask) {
  ask = NewsAsk{};
  if (!starts_nocase(address, "news:")) return false;
  std::string rest = address.substr(5);
  // "news://host/what": the server is always the one the preference names.
  if (rest.compare(0, 2, "//") == 0) {
    size_t slash = rest.find('/', 2);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  }
  if (!line_text_from_url(rest) || rest.empty()) return false;
  if (rest.find('@') != std::string::npos) {
    ask.kind = NEWS_ARTICLE;
    if (rest.front() == '<') rest.erase(0, 1);
    if (!rest.empty() && rest.back() == '>') rest.pop_back();
    ask.name = rest;
    ask.command = "ARTICLE <" + rest + ">\r\n";
  } else if (rest.find('*') != std::string::npos) {
    ask.kind = NEWS_LIST;
    ask.command = "LIST NEWSGROUPS\r\n";
  } else {
    ask.kind = NEWS_GROUP;
    size_t slash = rest.find('/');
    ask.name = rest.substr(0, slash);
    if (slash != std::string::npos) {
      std::string range = rest.substr(slash + 1);
      size_t dash = range.find('-');
      if (dash != std::string::npos) {
        ask.first = std::strtoll(range.c_str(), nullptr, 10);
        ask.last = std::strtoll(range.c_str() + dash + 1, nullptr, 10);
      }
    }
    // A blank would make a group name two arguments.
    if (ask.name.empty() || ask.name.find_first_of(" \t") != std::string::npos) return false;
    ask.command = "GROUP " + ask.name + "\r\n";
  }
  if (ask.kind == NEWS_ARTICLE && (ask.name.empty() || ask.name.find_first_of(" \t<>") != std::string::npos))
    return false;
  return true;
}

bool news_range(const std::string& reply, const NewsAsk& ask, NewsRange& range, int& message) {
  range = NewsRange{};
  char name[LINK_NAME_MAX + 1] = {0};
  long long code = 0, count = 0, first = 0, last = 0;
  int got = std::sscanf(reply.c_str(), "%lld %lld %lld %lld %128s", &code, &count, &first, &last, name);
  range.name = got >= 5 ? std::string(name) : ask.name;
  range.count = count;
  range.group_first = first;
  range.group_last = last;
  if (got < 4 || last < first || last <= 0) {
    message = TXT_EMPTY_GROUP;
    return false;
  }
  if (ask.first > 0 || ask.last > 0) {
    range.first = std::max<int64_t>(ask.first, first);
    range.last = std::min<int64_t>(ask.last, last);
  } else {
    range.last = last;
    range.first = last - first + 1 > 2 * NEWS_PAGE_ARTICLES ? last - (NEWS_PAGE_ARTICLES - 1) : first;
  }
  if (range.last < range.first || range.last <= 0) {
    message = TXT_BAD_ARTICLE_RANGE;
    return false;
  }
  return true;
}

std::string news_sender(std::string_view from) {
  std::string scratch;
  return std::string(sender_of(from, scratch));
}

std::string news_links(const std::string& names) {
  std::string out;
  size_t at = 0;
  while (at < names.size()) {
    while (at < names.size() && (names[at] == ' ' || names[at] == ',' || (unsigned char)names[at] <= 32)) ++at;
    size_t end = at;
    while (end < names.size() && names[end] != '>' && names[end] != ',' && (unsigned char)names[end] > 32) ++end;
    if (end > at) {
      std::string name = names.substr(at, std::min(end - at, LINK_NAME_MAX));
      out += news_link(name, name) + "<BR>\n";
    }
    at = end + 1;
  }
  return out;
}

std::string newsgroup_line(const std::string& line) {
  size_t blank = line.find_first_of(" \t");
  std::string name = line.substr(0, blank);
  if (name.empty()) return {};
  std::string out = "<DT>" + news_link(name, name) + "\n";
  std::string about = blank == std::string::npos ? std::string() : trimmed(line.substr(blank));
  if (!about.empty() && about[0] != '?') out += "<DD>" + html_escape(about) + "\n";
  return out;
}

namespace {

// Text with each "<...@...>" part a link to that message.
std::string body_text(const std::string& line) {
  std::string out;
  size_t at = 0;
  while (at < line.size()) {
    size_t lt = line.find('<', at);
    size_t gt = lt == std::string::npos ? lt : line.find('>', lt + 1);
    if (gt == std::string::npos) break;
    std::string inside = line.substr(lt + 1, gt - lt - 1);
    if (inside.find('@') == std::string::npos || inside.find_first_of(" <") != std::string::npos) {
      out += html_escape(line.substr(at, lt + 1 - at));
      at = lt + 1;
      continue;
    }
    out += html_escape(line.substr(at, lt - at)) + news_link(inside, "<" + inside + ">");
    at = gt + 1;
  }
  return out + html_escape(line.substr(std::min(at, line.size())));
}

}  // namespace

std::string article_line(ArticlePage& page, const std::string& line) {
  if (page.in_body) return body_text(line) + "\n";
  if (line.empty()) {
    page.in_body = true;
    std::string out = "</ADDRESS>\n";
    if (!page.groups.empty() || !page.references.empty()) {
      out += "<DL>\n";
      if (!page.groups.empty())
        out += "<DT>" + html_escape(load_text(TXT_NEWSGROUPS_LABEL)) + "\n<DD>" + news_links(page.groups);
      if (!page.references.empty())
        out += "<DT>" + html_escape(load_text(TXT_REFERENCES_LABEL)) + "\n<DD>" + news_links(page.references);
      out += "</DL>\n";
    }
    return out + "<HR>\n<H2>" + html_escape(page.subject) + "</H2>\n<PRE>\n";
  }
  size_t colon = line.find(':');
  std::string value = colon == std::string::npos ? std::string() : trimmed(line.substr(colon + 1));
  if (starts_nocase(line, "SUBJECT:")) {
    page.subject = value;
    return "<TITLE>" + html_escape(value) + "</TITLE>\n";
  }
  if (starts_nocase(line, "DATE:") || starts_nocase(line, "ORGANIZATION:") || starts_nocase(line, "FROM:"))
    return html_escape(value) + "<BR>\n";
  if (starts_nocase(line, "NEWSGROUPS:")) {
    page.groups = value;
  } else if (starts_nocase(line, "REFERENCES:")) {
    for (char& c : value)
      if (c == '<' || c == '>') c = ' ';
    page.references = trimmed(value);
  }
  return {};
}

namespace {

// What the header lines of a group page said of one article. Its texts
// lie in GroupEntries' text blocks, so a long page costs no allocation per
// article.
struct GroupEntry {
  int64_t number = 0;
  std::string_view id, subject;
  bool written = false;
};

// The articles of a group page by number. Servers answer in ascending
// order, so entries are appended and found by a binary search; one out of
// order is put in its place.
struct GroupEntries {
  // Each block is filled up to its reserved size and never grows, so the
  // views into it stay valid and no text is ever copied twice; a value is
  // one reply line at most, far less than a block.
  static constexpr size_t TEXT_BLOCK = 64 * 1024;
  static_assert(NNTP_LINE_MAX <= TEXT_BLOCK);
  std::vector<GroupEntry> list;
  std::vector<std::string> text;
  size_t next = 0;  // where the entry after the last one found lies
  GroupEntry* find(int64_t n) {
    // Each later reply lists the articles in the same order again, so the
    // entry after the last one found is nearly always the one.
    if (next < list.size() && list[next].number == n) return &list[next++];
    auto e = std::lower_bound(list.begin(), list.end(), n,
                              [](const GroupEntry& g, int64_t k) { return g.number < k; });
    if (e == list.end() || e->number != n) return nullptr;
    next = size_t(e - list.begin()) + 1;
    return &*e;
  }
  GroupEntry& at(int64_t n) {
    if (list.empty() || list.back().number < n) return list.emplace_back(GroupEntry{n});
    if (GroupEntry* e = find(n)) return *e;
    auto e = std::lower_bound(list.begin(), list.end(), n,
                              [](const GroupEntry& g, int64_t k) { return g.number < k; });
    return *list.insert(e, GroupEntry{n});
  }
  std::string_view store(std::string_view value) {
    if (text.empty() || text.back().size() + value.size() > TEXT_BLOCK) text.emplace_back().reserve(TEXT_BLOCK);
    std::string& block = text.back();
    size_t at = block.size();
    block.append(value);
    return std::string_view(block).substr(at);
  }
};

}  // namespace

struct NewsLoad : LoadFrame::Work {
  BrowserWindow* window = nullptr;
  NewsAsk ask;
  NewsRange range;
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  uint32_t peer = 0;
  uint16_t port = 0;  // network order
  NetBuffer* chain = nullptr;
  int32_t code = 0;
  std::string reply;
  LinePage page;
  ArticlePage article;
  GroupEntries entries;  // within the shown range
  std::string sender;    // room for a sender that had to be cut together
  int64_t lines = 0;                      // of the XHDR reply being read
  bool in_step = false;  // a refusal left the conversation usable
  bool status_shown = false;
  ~NewsLoad() override {
    net_buffer_free(chain);
  }
};

namespace {

NewsLoad* work_of(LoadFrame* frame, BrowserWindow* window) {
  if (!frame->work) {
    auto* load = new NewsLoad;
    load->window = window;
    frame->work = load;
  }
  return static_cast<NewsLoad*>(frame->work);
}

// Every end of a load. The kept connection stays for the next load after
// a good one or a plain refusal; after anything else the conversation may
// be out of step and it is closed.
int32_t finish(LoadFrame* frame, NewsLoad* l, int32_t result) {
  if (l->status_shown && l->window) progress_pop(l->window);
  l->status_shown = false;
  result = l->page.finish(result);
  net_buffer_free(l->chain);
  l->chain = nullptr;
  if (line_connection_holds(l->window, l->socket)) {
    l->window->connection->in_use = false;
    if (result != LOAD_DONE && !l->in_step) close_connection(l->window->connection);
    l->socket = INVALID_SOCKET_HANDLE;
  }
  line_close_socket(l->socket);
  *frame->result = result;
  return STEP_DONE;
}

int32_t exchange(NewsLoad* l, const std::string& command, LineReplyStyle style, LineHandler on_line,
                 int32_t next_state) {
  auto* x = new LineExchange;
  x->chain = l->chain;
  x->command = command;
  x->style = style;
  x->result = &l->code;
  x->last_line = style == LINE_SINGLE ? &l->reply : nullptr;
  x->on_line = on_line;
  x->context = l;
  x->line_limit = NNTP_LINE_MAX;
  l->code = LINE_FAILED;
  task_push(line_exchange_step, x);
  return next_state;
}

bool take_group(void* context, std::string_view line) {
  return static_cast<NewsLoad*>(context)->page.add(newsgroup_line(std::string(line)));
}

bool take_article(void* context, std::string_view line) {
  auto* l = static_cast<NewsLoad*>(context);
  return l->page.add(article_line(l->article, std::string(line)));
}

// A server that sends more header lines than the range has articles is
// not listened to further.
bool header_lines_left(NewsLoad* l) { return ++l->lines <= l->range.last - l->range.first + 1; }

bool in_range(NewsLoad* l, int64_t n) { return n >= l->range.first && n <= l->range.last; }

bool take_id(void* context, std::string_view line) {
  auto* l = static_cast<NewsLoad*>(context);
  int64_t n = 0;
  std::string_view id;
  if (header_line(line, n, id) && in_range(l, n)) {
    if (!id.empty() && id.front() == '<') id.remove_prefix(1);
    if (!id.empty() && id.back() == '>') id.remove_suffix(1);
    if (!id.empty()) {
      GroupEntry& e = l->entries.at(n);
      e.id = l->entries.store(id);
    }
  }
  return header_lines_left(l);
}

bool take_subject(void* context, std::string_view line) {
  auto* l = static_cast<NewsLoad*>(context);
  int64_t n = 0;
  std::string_view subject;
  if (header_line(line, n, subject)) {
    GroupEntry* e = l->entries.find(n);
    if (e && !e->written) e->subject = l->entries.store(subject);
  }
  return header_lines_left(l);
}

bool take_sender(void* context, std::string_view line) {
  auto* l = static_cast<NewsLoad*>(context);
  int64_t n = 0;
  std::string_view from;
  if (header_line(line, n, from)) {
    GroupEntry* e = l->entries.find(n);
    if (e && !e->written) {
      std::string_view subject = e->subject;
      if (subject.empty() || subject == "(none)") subject = load_text(TXT_NO_SUBJECT);
      std::string& out = l->page.piece;
      out += "<LI><A HREF=\"news:";
      html_escape_into(out, e->id);
      out += "\">#";
      char number[24];
      out.append(number, std::to_chars(number, number + sizeof number, n).ptr);
      out += " &quot;";
      html_escape_into(out, subject);
      out += "&quot; - ";
      html_escape_into(out, sender_of(from, l->sender));
      out += "</A>\n";
      if (!l->page.added()) return false;
      e->written = true;
    }
  }
  return header_lines_left(l);
}

std::string range_text(const NewsRange& r) {
  return std::to_string(r.first) + "-" + std::to_string(r.last);
}

std::string group_header(const NewsRange& r) {
  std::string name = r.name;
  std::string out = "<TITLE>" +
                    html_escape(filled(TXT_NEWSGROUP_TITLE, {name, std::to_string(r.first), std::to_string(r.last)})) +
                    "</TITLE>\n" +
                    html_escape(filled(TXT_NEWSGROUP_SUMMARY, {std::to_string(r.count), name, std::to_string(r.first),
                                                               std::to_string(r.last)})) +
                    "<BR>\n";
  bool links = false;
  if (r.group_first < r.first) {
    int64_t start = r.first - r.group_first > 2 * NEWS_PAGE_ARTICLES ? r.first - NEWS_PAGE_ARTICLES : r.group_first;
    out += " (" + news_link(name + "/" + std::to_string(start) + "-" + std::to_string(r.first - 1),
                            load_text(TXT_EARLIER_ARTICLES)) +
           "...) ";
    links = true;
  }
  if (r.group_last > r.last) {
    int64_t end = r.group_last - r.last > 2 * NEWS_PAGE_ARTICLES ? r.last + NEWS_PAGE_ARTICLES : r.group_last;
    out += " (" + news_link(name + "/" + std::to_string(r.last + 1) + "-" + std::to_string(end),
                            load_text(TXT_LATER_ARTICLES)) +
           "...)";
    links = true;
  }
  if (links) out += "<BR>\n";
  return out + "<UL>\n";
}

int32_t ask_server(LoadFrame* frame, NewsLoad* l) {
  if (!line_connection_holds(l->window, l->socket))
    line_keep_connection(l->window, CONNECTION_NNTP, l->socket, l->peer, l->port, "");
  if (line_connection_holds(l->window, l->socket)) l->window->connection->in_use = true;
  line_show_status(l->window, l->status_shown, l->ask.kind == NEWS_ARTICLE ? TXT_RETRIEVING_ARTICLE
                 : l->ask.kind == NEWS_LIST  ? TXT_RETRIEVING_GROUP_LIST
                                             : TXT_RETRIEVING_ARTICLE_LIST);
  return exchange(l, l->ask.command, LINE_SINGLE, nullptr, NEWS_ASKED);
}

int32_t start(LoadFrame* frame, BrowserWindow* window) {
  Request* r = frame->request;
  if (!r->target || r->target->address.empty()) {
    *frame->result = LOAD_BAD_REQUEST;
    return STEP_DONE;
  }
  NewsLoad* l = work_of(frame, window);
  if (!news_ask_from_address(r->target->address, l->ask)) {
    report_error(window, TXT_INVALID_REQUEST);
    return finish(frame, l, LOAD_BAD_REQUEST);
  }
  const std::string& server = prefs.nntp_server;
  if (server.empty()) {
    report_error(window, TXT_NO_NEWS_SERVER);
    return finish(frame, l, LOAD_FAILED);
  }
  if (!line_port_valid(server)) {
    report_error(window, TXT_NO_ADDRESS, server.c_str());
    return finish(frame, l, LOAD_FAILED);
  }
  r->expected_length = 0;
  l->port = socket_api.htons(NNTP_PORT);
  auto* open = new LineOpen;
  open->host = server;
  open->port = l->port;
  open->kind = CONNECTION_NNTP;
  open->status_text = TXT_CONNECTING_NEWS;
  open->result = &l->code;
  open->socket = &l->socket;
  open->peer = &l->peer;
  open->peer_port = &l->port;
  l->code = LINE_FAILED;
  task_push(line_open_step, open);
  return NEWS_OPENED;
}

int32_t asked(LoadFrame* frame, BrowserWindow* window, NewsLoad* l) {
  Request* r = frame->request;
  int32_t code = l->code;
  if (code < 200 || code > 299) {
    l->in_step = code > 0 && code != 400;
    if (l->ask.kind == NEWS_GROUP && code == 411) report_error(window, TXT_NO_SUCH_GROUP);
    return finish(frame, l, LOAD_FAILED);
  }
  if (l->ask.kind == NEWS_GROUP) {
    int message = 0;
    if (!news_range(l->reply, l->ask, l->range, message)) {
      l->in_step = true;
      report_error(window, message, l->range.name.c_str());
      return finish(frame, l, LOAD_FAILED);
    }
  }
  // A group page's size is about known from its article count; setting
  // the memory aside at once spares the page growing step by step. Past a
  // bound the page grows as it goes, as for a range the group only claims.
  int64_t articles = std::min(l->range.last - l->range.first + 1, GROUP_ARTICLES_RESERVED);
  if (l->ask.kind == NEWS_GROUP) r->size_guess = int32_t(articles * GROUP_LINE_BYTES);
  if (!l->page.begin(window, r)) {
    // An article or list asked for is still coming; a group reply is whole.
    l->in_step = l->ask.kind == NEWS_GROUP;
    return finish(frame, l, LOAD_NO_CONVERTER);
  }
  switch (l->ask.kind) {
    case NEWS_LIST:
      l->page.add("<TITLE>" + html_escape(load_text(TXT_NEWSGROUPS_TITLE)) + "</TITLE>\n<DL>\n");
      return exchange(l, "", LINE_DOTTED, take_group, NEWS_READ);
    case NEWS_ARTICLE:
      l->page.add("<ADDRESS>\n");
      return exchange(l, "", LINE_DOTTED, take_article, NEWS_READ);
    case NEWS_GROUP:
    default:
      l->entries.list.reserve(size_t(articles));
      l->page.add(group_header(l->range));
      return exchange(l, "XHDR Message-ID " + range_text(l->range) + "\r\n", LINE_SINGLE, nullptr, NEWS_IDS_ASKED);
  }
}

// The reply to an XHDR command; its lines are read next.
int32_t header_asked(LoadFrame* frame, BrowserWindow* window, NewsLoad* l, LineHandler handler, int32_t next) {
  if (l->code < 200 || l->code > 299) {
    l->in_step = l->code > 0 && l->code != 400;
    report_error(window, TXT_NO_XHDR);
    return finish(frame, l, LOAD_FAILED);
  }
  l->lines = 0;
  return exchange(l, "", LINE_DOTTED, handler, next);
}

}  // namespace

int32_t news_load_step(BrowserWindow* window, int32_t state, void** data) {
  auto* frame = static_cast<LoadFrame*>(*data);
  if (state == STEP_START) return start(frame, window);
  NewsLoad* l = work_of(frame, window);
  // A handler that stopped early (a page nobody takes, a reply longer than
  // its range) leaves the rest of the reply unread.
  bool read_whole = l->code == 0;
  switch (state) {
    case NEWS_OPENED:
      if (l->code < 0) return finish(frame, l, LOAD_FAILED);
      l->chain = net_buffer_new(l->socket);
      if (!l->chain) {
        report_error(window, TXT_NO_MEMORY_TASK);
        return finish(frame, l, LOAD_FAILED);
      }
      if (l->code == LINE_REUSED) return ask_server(frame, l);
      return exchange(l, "", LINE_SINGLE, nullptr, NEWS_GREETED);
    case NEWS_GREETED:
      if (l->code == 200 || l->code == 201) return ask_server(frame, l);
      if (l->code == 502) report_error(window, TXT_NEWS_FORBIDDEN, prefs.nntp_server.c_str());
      return finish(frame, l, LOAD_FAILED);
    case NEWS_ASKED:
      return asked(frame, window, l);
    case NEWS_READ:
      l->page.add(l->ask.kind == NEWS_LIST ? "</DL>\n" : l->article.in_body ? "</PRE>\n" : "</ADDRESS>\n");
      return finish(frame, l, read_whole ? LOAD_DONE : LOAD_FAILED);
    case NEWS_IDS_ASKED:
      return header_asked(frame, window, l, take_id, NEWS_IDS_READ);
    case NEWS_IDS_READ:
      if (!read_whole) return finish(frame, l, LOAD_FAILED);
      return exchange(l, "XHDR Subject " + range_text(l->range) + "\r\n", LINE_SINGLE, nullptr, NEWS_SUBJECTS_ASKED);
    case NEWS_SUBJECTS_ASKED:
      return header_asked(frame, window, l, take_subject, NEWS_SUBJECTS_READ);
    case NEWS_SUBJECTS_READ:
      if (!read_whole) return finish(frame, l, LOAD_FAILED);
      return exchange(l, "XHDR From " + range_text(l->range) + "\r\n", LINE_SINGLE, nullptr, NEWS_SENDERS_ASKED);
    case NEWS_SENDERS_ASKED:
      return header_asked(frame, window, l, take_sender, NEWS_SENDERS_READ);
    case NEWS_SENDERS_READ:
      l->page.add("</UL>\n");
      return finish(frame, l, read_whole ? LOAD_DONE : LOAD_FAILED);
    case STEP_ABORT:
    default:
      return finish(frame, l, LOAD_FAILED);
  }
}

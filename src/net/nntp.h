#pragma once
// The news client: reads from the one news server the NNTP_Server
// preference names. "news:*" lists every group, "news:group" shows the
// last articles of a group ("news:group/first-last" a range of them), and
// "news:id@host" one article; each becomes an HTML page whose groups,
// references and message ids are links. The connection stays in the
// window's Connection, so the next news load of that window skips
// connecting and the greeting. All talk goes through the line-protocol
// engine.
//
// Safety rules the client keeps whatever a link or a server says:
// - a group name or message id that holds CR, LF or NUL once unescaped is
//   refused before anything is sent;
// - every text a server sends is HTML-escaped where it goes into a page,
//   so an article cannot add markup or links it did not name;
// - a group page holds at most the articles of the range it shows, whatever
//   the server sends.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "load/request.h"

struct BrowserWindow;

constexpr uint16_t NNTP_PORT = 119;
// Characters of a reply line kept (the rest is dropped).
constexpr size_t NNTP_LINE_MAX = 1024;
// Articles a group page shows without a range asked for.
constexpr int64_t NEWS_PAGE_ARTICLES = 20;

// What a news address asks for.
enum NewsKind : int32_t { NEWS_ARTICLE = 0, NEWS_GROUP = 1, NEWS_LIST = 2 };
struct NewsAsk {
  NewsKind kind = NEWS_LIST;
  std::string name;  // the group, or the message id without angle brackets
  int64_t first = 0;  // a range asked for, both 0 when none
  int64_t last = 0;
  std::string command;  // with CR LF
};
// False when the address names nothing or cannot be asked for safely.
bool news_ask_from_address(const std::string& address, NewsAsk& ask);

// The articles a group page shows, from the GROUP reply and the range
// asked for. False (with the message to give) when there is none to show.
struct NewsRange {
  int64_t count = 0, group_first = 0, group_last = 0;
  int64_t first = 0, last = 0;
  std::string name;
};
bool news_range(const std::string& group_reply, const NewsAsk& ask, NewsRange& range, int& message);

// The sender as a page shows it: the text in the first parentheses, or
// the address without what stands in angle brackets; blanks trimmed.
std::string news_sender(std::string_view from);
// Links "news:NAME" for each name of a list separated by blanks or commas.
std::string news_links(const std::string& names);

// The state of an article being written.
struct ArticlePage {
  bool in_body = false;
  std::string subject, groups, references;
};
// The HTML of one line of an article (without its line end).
std::string article_line(ArticlePage& page, const std::string& line);
// The HTML of one line of a group list.
std::string newsgroup_line(const std::string& line);

// The load step of the "news" protocol entry (frame data: LoadFrame).
// LOAD_DONE, LOAD_BAD_REQUEST for an address that cannot be asked for,
// LOAD_FAILED otherwise (with the server's refusal reported).
int32_t news_load_step(BrowserWindow* window, int32_t state, void** data);

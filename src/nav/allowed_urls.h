#pragma once
// The operator's limit on where document windows may go: Allowed_URLs,
// address prefixes separated by blanks; empty allows everything. Pictures
// are not navigations and load from anywhere.
#include <string>
#include <vector>

// More prefixes than this are not taken (the rest are refused, and the log
// says so): a list cut short must never let through what it meant to keep
// out.
constexpr size_t ALLOWED_URLS_LIMIT = 1000;

// The prefixes in force now, each as an address would be compared with it.
std::vector<std::string> allowed_url_prefixes();
// True when the list is empty or the address starts with one of them, or
// the address is the home page the operator set.
bool address_allowed(const std::string& address);
// The address as prefixes are compared with it: scheme and host in lower
// case, "http://host" with its "/", escaped dots decoded and "." and ".."
// path segments resolved (a server would resolve them the same way).
std::string address_for_comparison(const std::string& address);

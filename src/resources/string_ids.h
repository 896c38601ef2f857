#pragma once
// Names of the numbered texts; the texts themselves are in string_table.cpp.
constexpr int TXT_OUT_OF_MEMORY = 74;
constexpr int TXT_CONFIRM_EXIT = 111;
constexpr int TXT_WAITING_ON_MODAL = 122;
constexpr int TXT_HOTLIST_FILE = 128;
constexpr int TXT_GLOBHIST_FILE = 129;
constexpr int TXT_ERROR_CODE_PREFIX = 143;
constexpr int TXT_PREV_INSTANCE = 144;
constexpr int TXT_CANNOT_REGISTER_CLASS = 145;
constexpr int TXT_CANNOT_CREATE_DIALOG = 149;
constexpr int TXT_JOIN = 20054;
constexpr int TXT_NO_MEMORY_TASK = 20055;
constexpr int TXT_NOT_FOUND = 20056;
constexpr int TXT_NO_ADDRESS = 20061;
constexpr int TXT_LOAD_FAILED = 20062;
constexpr int TXT_SERVER_PROBLEM = 20069;
constexpr int TXT_DISK_FULL = 20074;

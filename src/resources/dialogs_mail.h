/*
 * Ids 101 to 107 also occur in other dialogs, so they identify a control only together with its
 * dialog.
 */
#pragma once
// The Send Mail dialog of mailto links.
#include "platform/dialog.h"

constexpr int DIALOG_SEND_MAIL = 1792;
constexpr int MAIL_TO_ID = 101;
constexpr int MAIL_SUBJECT_ID = 102;
constexpr int MAIL_CC_ID = 103;
constexpr int MAIL_ATTACHMENT_ID = 104;
constexpr int MAIL_SEND_ID = 105;
constexpr int MAIL_ATTACH_BUTTON_ID = 106;
constexpr int MAIL_BODY_ID = 107;

DialogTemplate send_mail_template();

/*
 * Lets a WebKit automation session drive the host's existing view instead of a new one. Once
 * automation is allowed on the context, each started session is given the application's name and
 * version, and its request for a view is answered with the host's. Both handlers hold a plain
 * pointer to the host, which must outlive their signals.
 */
#include "automation.h"
#include "guarded.h"

#include "identity.h"

namespace mivora::shell {

namespace {

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Host*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kPackageName);
  webkit_application_info_set_version(info, 0, 1, 3);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", MIVORA_GUARDED(on_automation_create_view), data);
}

}  // namespace

void allow_automation(Host& host, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", MIVORA_GUARDED(on_automation_started), &host);
}

}  // namespace mivora::shell

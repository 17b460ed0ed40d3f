// The navigation policy: one window showing our own pages, and no frame but the top one.
#include "shell/log.h"
#include "shell/webview/state.h"

namespace quorva::shell::webview {

gboolean Application::State::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // No frame but the top one ever loads a document: the command transport cannot tell
    // which frame posted a message, so a subframe must never exist to post one.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      log::warn("frame refused: only the window's own page may load");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // One window showing our own pages: anything else is refused (the page opens links through
  // the opener command). Only the origin is logged: a URL may carry a token.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    log::warn("navigation refused: " + origin_of_uri(uri));
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

}  // namespace quorva::shell::webview

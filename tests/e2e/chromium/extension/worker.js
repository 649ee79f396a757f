// Signs in through the desktop program as the real extension does ("popup", then "auth") and
// reports every reply to the test's loopback listener. The test writes REPORT_URL into report.js.
importScripts("report.js");

function report(what) {
  const query = new URLSearchParams({id: chrome.runtime.id, what: JSON.stringify(what)});
  return fetch(`${REPORT_URL}?${query}`, {mode: "no-cors"}).catch(() => {});
}

const port = chrome.runtime.connectNative("com.ombrix.desktop");
port.onMessage.addListener((reply) => {
  report({reply});
  if (reply.query === "popup" && reply.session_id) port.postMessage({query: "auth", session_id: reply.session_id});
  if (reply.query === "auth") port.disconnect();
});
port.onDisconnect.addListener(() => report({disconnected: chrome.runtime.lastError?.message ?? ""}));
port.postMessage({query: "popup"});

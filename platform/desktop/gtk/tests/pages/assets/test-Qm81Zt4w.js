// The test page: shows which view it is and records what reaches it; the tests drive it from
// outside with scripts of their own.
const view = new URLSearchParams(location.search).get("view") ?? "main";
document.getElementById("view").textContent = view;
window.testPage = { view, bridge: typeof window.__quorel, moduleRan: true };
dispatchEvent(new Event("test-page-ready"));

// The page shown when the program is built without the pages: the engine's state from
// get_snapshot, read again after each burst of "engine:event" events.
const bridge = window.__quorel;
const stateLine = document.getElementById("state");
const snapshotText = document.getElementById("snapshot");
const errorLine = document.getElementById("error");

let requested = 0;
let applied = 0;
let scheduled = false;

function describeState(snapshot) {
  if (snapshot && typeof snapshot === "object") {
    for (const key of ["state", "engineState", "status"]) {
      if (typeof snapshot[key] === "string") return snapshot[key];
    }
  }
  return "state received";
}

async function reload() {
  const number = ++requested;
  try {
    const snapshot = await bridge.invoke("get_snapshot", {});
    // A slower, older answer must not replace a newer one.
    if (number < applied) return;
    applied = number;
    stateLine.textContent = describeState(snapshot);
    snapshotText.textContent = JSON.stringify(snapshot, null, 2);
    errorLine.hidden = true;
  } catch (error) {
    errorLine.textContent = String(error);
    errorLine.hidden = false;
  }
}

function scheduleReload() {
  if (scheduled) return;
  scheduled = true;
  setTimeout(() => {
    scheduled = false;
    reload();
  }, 0);
}

if (bridge) {
  bridge.listen("engine:event", scheduleReload);
  reload();
} else {
  errorLine.textContent = "no native bridge";
  errorLine.hidden = false;
}

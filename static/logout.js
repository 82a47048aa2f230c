(function () {
  "use strict";
  window.Quillon.clearLogin();
  if (location.hash === "#deleted") {
    var note = document.getElementById("deleted-note");
    if (note) note.hidden = false;
  }
})();

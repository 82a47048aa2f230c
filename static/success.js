(function () {
  "use strict";
  /* After a sign-up through the API, the sign-up page left the new name in this tab's notes. */
  window.Quillon.fillMailName(window.Quillon.getNote("signedup"));
})();

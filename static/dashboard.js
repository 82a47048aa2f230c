(function () {
  "use strict";
  var Q = window.Quillon;
  var login = Q.storedLogin();
  if (!login) {
    /* Cookie says logged in but this tab has no log-in data: show the log-in form. */
    Q.clearLogin();
    location.replace("/account");
    return;
  }
  document.getElementById("dashboard-user").textContent = login.username;
  var text = Q.getStored("notice");
  var notice = document.getElementById("notice");
  if (text && notice) {
    notice.textContent = text;
    notice.hidden = false;
    Q.removeStored("notice");
  }
})();

(function () {
  "use strict";
  var Q = window.Quillon;
  var login = Q.storedLogin();
  var greeting = document.getElementById("greeting");
  /* The server names the user of a valid log-in cookie itself; a dashboard chosen by the
     loggedin cookie alone gets the name from this browser's log-in. */
  var named = !!document.getElementById("dashboard-user");
  function gone() {
    if (greeting) greeting.textContent = "";
    location.replace("/account");
  }
  if (!login && !named) {
    Q.clearLogin();
    gone();
    return;
  }
  if (login && !named) {
    if (greeting) {
      var hello = document.createElement("span");
      hello.id = "dashboard-user";
      hello.textContent = Q.t("Hello, %s.", login.username);
      greeting.textContent = "";
      greeting.appendChild(hello);
    }
    Q.fillMailName(login.username);
  }
  if (login) Q.guardAccountPage(gone);
  var notice = document.getElementById("notice");
  if (/[?&]changed=password(&|$)/.test(location.search)) {
    if (notice && notice.hidden) {
      notice.textContent = Q.t("Your password has been changed.");
      notice.hidden = false;
    }
    /* Said once: a reload shows the plain dashboard. */
    history.replaceState(null, "", "/account");
  }
})();

(function () {
  "use strict";
  var Q = window.Quillon;
  var login = Q.storedLogin();
  var greeting = document.getElementById("greeting");
  function gone() {
    if (greeting) greeting.textContent = "";
    location.replace("/account");
  }
  /* A dashboard the server rendered for a form post names its user itself. */
  if (!login && !document.getElementById("dashboard-user")) {
    Q.clearLogin();
    gone();
    return;
  }
  if (login && greeting) {
    var name = document.createElement("span");
    name.id = "dashboard-user";
    name.textContent = login.username;
    greeting.textContent = "Hello, ";
    greeting.appendChild(name);
    greeting.appendChild(document.createTextNode("."));
  }
  if (login) {
    Q.fillMailName(login.username);
    Q.guardAccountPage(gone);
  }
  var text = Q.getNote("notice");
  var notice = document.getElementById("notice");
  if (text && notice) {
    notice.textContent = text;
    notice.hidden = false;
    Q.removeNote("notice");
  }
})();

(function () {
  "use strict";
  var Q = window.Quillon;
  var form = document.getElementById("login-form");
  if (!form) return;
  Q.forgetPasswordsOnShow(form);

  Q.onSubmit(form, document.getElementById("login-submit"), function (ready) {
    var user = document.getElementById("username");
    var pass = document.getElementById("password");
    var problems = [];
    if (user.value === "") problems.push([user, Q.t("Please enter your user name.")]);
    if (pass.value === "") problems.push([pass, Q.t("Please enter your password.")]);
    if (Q.showErrors(problems)) return false;

    var username = Q.foldName(user.value);
    Q.logIn(user, pass, ready).then(function (value) {
      if (value === null) return;
      if (!Q.saveLogin(username)) throw new Error("no storage");
      location.assign("/account");
    }).catch(function () {
      Q.showError(Q.SERVER_PROBLEM);
      ready();
    });
    return true;
  });
})();

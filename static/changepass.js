(function () {
  "use strict";
  var Q = window.Quillon;
  var form = document.getElementById("changepass-form");
  if (!form) return;
  var user = document.getElementById("username");
  var login = Q.storedLogin();
  if (login && user.value === "") user.value = login.username;
  Q.forgetPasswordsOnShow(form);
  var newpass = document.getElementById("newpass");
  Q.watchPassword(newpass, function () { return Q.foldName(user.value); });

  Q.onSubmit(form, document.getElementById("changepass-submit"), function (ready) {
    var current = document.getElementById("password");
    var pass = document.getElementById("newpass");
    var again = document.getElementById("newpass-confirm");
    var problems = [];
    if (user.value === "") problems.push([user, Q.t("Please enter your user name.")]);
    if (current.value === "") problems.push([current, Q.t("Please enter your current password.")]);
    problems = problems.concat(Q.newPasswordRuleProblems(pass, again, Q.t("Please choose a new password."),
      Q.foldName(user.value)));
    if (Q.showErrors(problems)) return false;

    var username = Q.foldName(user.value);
    Q.logIn(user, current, ready).then(function (value) {
      if (value === null) return;
      return Q.postJson("/api/changepass", { username: username, password: value, newpass: pass.value }).then(function (res) {
        if (Q.tooMany(res, ready)) return;
        if (res.status === 200) {
          Q.saveLogin(username);
          location.assign("/account?changed=password");
          return;
        }
        return res.text().then(function (text) {
          if (res.status === 402 && Q.refusalText(text, pass)) {
            Q.showError(Q.refusalText(text, pass), pass);
          } else if (res.status === 500 && text.indexOf("Failed to hash password") === 0) {
            Q.showError(Q.tooLongMessage(pass.value), pass);
          } else if (res.status === 401) {
            Q.showError(Q.t("The account was changed or deleted elsewhere at the same moment, so nothing was changed. Please try again."));
          } else {
            Q.showError(Q.SERVER_PROBLEM);
          }
          ready();
        });
      });
    }).catch(function () {
      Q.showError(Q.SERVER_PROBLEM);
      ready();
    });
    return true;
  });
})();

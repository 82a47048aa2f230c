(function () {
  "use strict";
  var Q = window.Quillon;
  var form = document.getElementById("deleteacct-form");
  if (!form) return;
  var user = document.getElementById("username");
  var login = Q.storedLogin();
  if (login && user.value === "") user.value = login.username;
  Q.forgetPasswordsOnShow(form);

  Q.onSubmit(form, document.getElementById("deleteacct-submit"), function (ready) {
    var current = document.getElementById("password");
    var box = document.getElementById("confirm-delete");
    var problems = [];
    if (user.value === "") problems.push([user, Q.t("Please enter your user name.")]);
    if (current.value === "") problems.push([current, Q.t("Please enter your current password.")]);
    if (!box.checked) {
      problems.push([box, Q.t("Please tick the box to confirm that you want to delete your account.")]);
    }
    if (Q.showErrors(problems)) return false;

    Q.logIn(user, current, ready).then(function (value) {
      if (value === null) return;
      return Q.postJson("/api/deleteacct", { username: user.value, password: value }).then(function (res) {
        if (Q.tooMany(res, ready)) return;
        if (res.status === 200) {
          Q.clearLogin();
          location.replace("/account/logout#deleted");
          return;
        }
        Q.showError(res.status === 401 ?
          Q.t("The account was changed or deleted elsewhere at the same moment, so nothing was deleted. Please try again.") :
          Q.SERVER_PROBLEM);
        ready();
      });
    }).catch(function () {
      Q.showError(Q.SERVER_PROBLEM);
      ready();
    });
    return true;
  });
})();

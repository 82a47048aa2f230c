(function () {
  "use strict";
  var Q = window.Quillon;
  var form = document.getElementById("deleteacct-form");
  if (!form) return;
  if (!Q.storedLogin()) {
    location.replace("/account");
    return;
  }

  Q.onSubmit(form, document.getElementById("deleteacct-submit"), function (ready) {
    var box = document.getElementById("confirm-delete");
    if (!box.checked) {
      Q.showError("Please tick the box to confirm that you want to delete your account.", box);
      return false;
    }
    var login = Q.storedLogin();
    if (!login) { location.assign("/account"); return false; }

    Q.postJson("/api/deleteacct", { username: login.username, password: login.password }).then(function (res) {
      if (Q.tooMany(res, ready)) return;
      if (res.status === 200) {
        Q.clearLogin();
        location.assign("/account/logout");
      } else {
        location.assign("/accounterror");
      }
    }, function () {
      location.assign("/accounterror");
    });
    return true;
  });
})();

(function () {
  "use strict";
  var Q = window.Quillon;
  var form = document.getElementById("deleteacct-form");
  if (!form) return;
  if (!Q.getStored("username") || Q.getStored("password") === null) {
    location.replace("/account");
    return;
  }
  var sending = false;

  form.addEventListener("submit", function (ev) {
    ev.preventDefault();
    if (sending) return;
    Q.clearErrors(form);
    var box = document.getElementById("confirm-delete");
    if (!box.checked) {
      Q.showError("Please tick the box to confirm that you want to delete your account.", box);
      return;
    }
    var username = Q.getStored("username");
    var stored = Q.getStored("password");
    if (!username || stored === null) { location.assign("/account"); return; }

    sending = true;
    Q.busy(document.getElementById("deleteacct-submit"), true);
    Q.postJson("/api/deleteacct", { username: username, password: stored }).then(function (res) {
      if (res.status === 200) {
        Q.clearLogin();
        location.assign("/account/logout");
      } else {
        location.assign("/accounterror");
      }
    }, function () {
      location.assign("/accounterror");
    });
  });
})();

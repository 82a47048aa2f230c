(function () {
  "use strict";
  var Q = window.Quillon;
  var form = document.getElementById("changepass-form");
  if (!form) return;
  if (!Q.storedLogin()) {
    location.replace("/account");
    return;
  }

  Q.onSubmit(form, document.getElementById("changepass-submit"), function (ready) {
    var login = Q.storedLogin();
    if (!login) { location.assign("/account"); return false; }
    var pass = document.getElementById("newpass");
    var again = document.getElementById("newpass-confirm");
    if (pass.value === "") { Q.showError("Please choose a new password.", pass); return false; }
    if (pass.value !== again.value) { Q.showError("The two passwords do not match.", again); return false; }

    Q.postJson("/api/changepass", { username: login.username, password: login.password, newpass: pass.value }).then(function (res) {
      if (Q.tooMany(res, ready)) return;
      if (res.status !== 200) { location.assign("/accounterror"); return; }
      return res.json().then(function (reply) {
        if (!reply || typeof reply.password !== "string") throw new Error("bad reply");
        Q.setStored("password", reply.password);
        Q.setStored("notice", "Your password has been changed.");
        location.assign("/account");
      });
    }).catch(function () {
      location.assign("/accounterror");
    });
    return true;
  });
})();

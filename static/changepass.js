(function () {
  "use strict";
  var Q = window.Quillon;
  var form = document.getElementById("changepass-form");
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
    var username = Q.getStored("username");
    var stored = Q.getStored("password");
    if (!username || stored === null) { location.assign("/account"); return; }
    var pass = document.getElementById("newpass");
    var again = document.getElementById("newpass-confirm");
    if (pass.value === "") { Q.showError("Please choose a new password.", pass); return; }
    if (pass.value !== again.value) { Q.showError("The two passwords do not match.", again); return; }

    sending = true;
    Q.busy(document.getElementById("changepass-submit"), true);
    Q.postJson("/api/changepass", { username: username, password: stored, newpass: pass.value }).then(function (res) {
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
  });
})();

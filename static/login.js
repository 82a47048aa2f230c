(function () {
  "use strict";
  var Q = window.Quillon;
  var form = document.getElementById("login-form");
  if (!form) return;

  Q.onSubmit(form, document.getElementById("login-submit"), function (ready) {
    var user = document.getElementById("username");
    var pass = document.getElementById("password");
    if (user.value === "") { Q.showError("Please enter your user name.", user); return false; }
    if (pass.value === "") { Q.showError("Please enter your password.", pass); return false; }

    var username = user.value;
    Q.postJson("/api/login", { username: username, password: pass.value }).then(function (res) {
      if (Q.tooMany(res, ready)) return;
      if (res.status === 200) {
        return res.json().then(function (reply) {
          if (!reply || typeof reply.password !== "string") throw new Error("bad reply");
          if (!Q.setStored("username", username) || !Q.setStored("password", reply.password)) {
            throw new Error("no session storage");
          }
          document.cookie = "loggedin=true; Path=/; SameSite=Strict";
          location.assign("/account");
        });
      }
      location.assign(res.status === 401 ? "/invaliduser" : res.status === 403 ? "/badpassword" : "/loginerror");
    }).catch(function () {
      location.assign("/loginerror");
    });
    return true;
  });
})();

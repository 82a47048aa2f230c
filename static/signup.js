(function () {
  "use strict";
  var Q = window.Quillon;
  var form = document.getElementById("signup-form");
  if (!form) return;
  var NAME = /^[a-z0-9.]+$/;

  Q.onSubmit(form, document.getElementById("signup-submit"), function (ready) {
    var user = document.getElementById("username");
    var pass = document.getElementById("password");
    var again = document.getElementById("password-confirm");
    var captcha = document.getElementById("captcha");
    var token = document.getElementById("unique_token");

    if (!NAME.test(user.value)) {
      Q.showError(user.value === "" ? "Please enter a user name." :
        "The user name may contain only lower-case letters, digits and full stops.", user);
      return false;
    }
    if (pass.value === "") {
      Q.showError("Please choose a password.", pass);
      return false;
    }
    if (pass.value !== again.value) {
      Q.showError("The two passwords do not match.", again);
      return false;
    }
    if (captcha.value.trim() === "") {
      Q.showError("Please type the characters shown in the image.", captcha);
      return false;
    }

    Q.postJson("/api/signup", {
      username: user.value,
      password: pass.value,
      captcha: captcha.value.trim(),
      unique_token: token.value
    }).then(function (res) {
      if (Q.tooMany(res, ready)) return;
      var to = { 200: "/success", 400: "/badcaptcha", 402: "/baduser", 403: "/invalidtoken", 501: "/taken" }[res.status];
      location.assign(to || "/signuperror");
    }, function () {
      location.assign("/signuperror");
    });
    return true;
  });
})();

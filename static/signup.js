(function () {
  "use strict";
  var Q = window.Quillon;
  var form = document.getElementById("signup-form");
  if (!form) return;
  var user = document.getElementById("username");
  var pass = document.getElementById("password");
  var again = document.getElementById("password-confirm");
  var captcha = document.getElementById("captcha");
  var token = document.getElementById("unique_token");
  var image = document.getElementById("captcha-image");
  var audio = document.getElementById("captcha-audio");
  var status = document.getElementById("captcha-status");
  var invite = document.getElementById("invite");
  var reason = document.getElementById("reason");
  Q.forgetPasswordsOnShow(form);
  var nameProblemOf = Q.watchName(user);
  var showPasswordCheck = Q.watchPassword(pass, function () { return user.value; });
  user.addEventListener("input", function () { if (pass.value !== "") showPasswordCheck(); });

  /* The address the name will have, as it is typed. */
  var domain = document.getElementById("username-domain");
  var preview = document.getElementById("address-preview");
  var previewValue = document.getElementById("address-preview-value");
  function showAddress() {
    var name = user.value.trim();
    previewValue.textContent = name + "@" + domain.getAttribute("data-domain");
    preview.hidden = name === "";
  }
  if (domain && preview && previewValue) {
    user.addEventListener("input", showAddress);
    showAddress();
  }

  /* A new challenge without leaving the page: the sign-up page's own image and token, and the
     cookie that comes with them. The typed fields stay. */
  function newChallenge(message) {
    /* Emptied first, so that the same words are read out again for each new image. */
    if (status) status.textContent = "";
    return fetch("/signup", { credentials: "same-origin", cache: "no-store" }).then(function (res) {
      if (res.status === 429) { Q.showError(Q.waitMessage(res)); return false; }
      if (res.status !== 200) throw new Error("no challenge");
      return res.text().then(function (html) {
        var page = new DOMParser().parseFromString(html, "text/html");
        var newImage = page.getElementById("captcha-image");
        var newToken = page.getElementById("unique_token");
        if (!newImage || !newToken) throw new Error("no challenge");
        image.src = newImage.getAttribute("src");
        token.value = newToken.value;
        captcha.value = "";
        if (audio) {
          /* The clip follows the cookie; a fresh address keeps the old one from being replayed. */
          audio.src = "/signup/audio?" + Date.now();
        }
        if (status) status.textContent = message || Q.t("A new image is shown.");
        return true;
      });
    });
  }

  document.getElementById("new-captcha").addEventListener("click", function (ev) {
    ev.preventDefault();
    newChallenge().then(function (ok) {
      if (ok) captcha.focus();
    }).catch(function () {
      Q.showError(Q.SERVER_PROBLEM);
    });
  });

  Q.onSubmit(form, document.getElementById("signup-submit"), function (ready) {
    if (status) status.textContent = "";
    /* In the order of the fields, so that the first one to fix gets the focus. */
    var problems = [];
    var nameProblem = nameProblemOf();
    if (nameProblem) problems.push([user, nameProblem]);
    if (invite && invite.value.trim() === "") problems.push([invite, Q.t("Please enter your invite code.")]);
    problems = problems.concat(Q.newPasswordRuleProblems(pass, again, Q.t("Please choose a password."),
      user.value));
    if (captcha.value.trim() === "") {
      problems.push([captcha, Q.t("Please type the characters shown in the image.")]);
    }
    if (Q.showErrors(problems)) return false;

    function withNewChallenge(field, message) {
      return newChallenge().then(function () {
        Q.showError(message, field);
        ready();
      });
    }

    var body = {
      username: user.value,
      password: pass.value,
      captcha: captcha.value.trim(),
      unique_token: token.value
    };
    if (invite) body.invite = invite.value.trim();
    if (reason) body.reason = reason.value;
    Q.postJson("/api/signup", body).then(function (res) {
      if (Q.tooMany(res, ready)) return;
      /* The result pages name the new account, as after the form's own post. */
      var named = "?username=" + encodeURIComponent(user.value);
      if (res.status === 200) {
        location.assign("/success" + named);
        return;
      }
      if (res.status === 202) {
        location.assign("/held" + named);
        return;
      }
      /* Every answer below spent the challenge: one image is one try. */
      if (res.status === 400) {
        return withNewChallenge(captcha, Q.t("The characters did not match the image. Letter case matters. Type the characters of the new image."));
      }
      if (res.status === 402) {
        return res.text().then(function (text) {
          var refused = Q.refusalText(text, pass);
          if (refused) return withNewChallenge(pass, refused + " " + Q.text("new-image"));
          return withNewChallenge(user, Q.text("name-refused"));
        });
      }
      if (res.status === 413) {
        Q.showError(Q.t("Please keep the reason to 500 characters."), reason);
        ready();
        return;
      }
      if (res.status === 403) {
        return res.text().then(function (text) {
          if (text === "Invalid invite code") {
            return withNewChallenge(invite, Q.t("This invite code is not valid: it may be mistyped, used up, expired or withdrawn. Check it, then type the characters of the new image."));
          }
          if (text === "Sign-up is closed") {
            Q.showError(Q.t("Sign-up is closed: no new accounts are made on this server at present."));
            ready();
            return;
          }
          return withNewChallenge(captcha, Q.t("This form had expired. Type the characters of the new image."));
        });
      }
      if (res.status === 501) {
        /* The challenge was spent on the attempt. */
        return withNewChallenge(user, Q.t("Someone already has that user name. Choose another one, then type the characters of the new image."));
      }
      return res.text().then(function (text) {
        var tooLong = res.status === 500 && text.indexOf("Failed to hash password") === 0;
        return withNewChallenge(tooLong ? pass : null,
          tooLong ? Q.tooLongMessage(pass.value) : Q.SERVER_PROBLEM);
      });
    }).catch(function () {
      Q.showError(Q.SERVER_PROBLEM);
      ready();
    });
    return true;
  });
})();

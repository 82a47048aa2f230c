/* Shared helpers for Quillon pages. The forms also work without this script (they post to
   the server, which answers with pages); with it, they call the JSON API and show every
   answer in place. */
(function () {
  "use strict";
  var Q = {};

  /* The scripts' texts in the reader's language come from the page: a block
     <script type="application/json" id="messages">{"English text": "translation", ...}</script>.
     Q.t, given the English text (a string literal, so that the catalog check finds it) and
     its arguments, gives the translation, or the English text where the page has none, with
     %s and %d (or %[2]s, which picks an argument by its position) replaced by the arguments
     and %% by %. */
  var texts = null;
  Q.t = function (text) {
    if (texts === null) {
      var block = document.getElementById("messages");
      try { texts = block ? JSON.parse(block.textContent) : {}; } catch (e) { texts = {}; }
      if (!texts || typeof texts !== "object") texts = {};
    }
    var own = Object.prototype.hasOwnProperty.call(texts, text) && typeof texts[text] === "string" ?
      texts[text] : text;
    var args = arguments, next = 1;
    return own.replace(/%(?:\[(\d+)\])?([sd%])/g, function (all, index, verb) {
      if (verb === "%") return "%";
      var k = index ? parseInt(index, 10) : next;
      next = k + 1;
      return k < args.length ? String(args[k]) : all;
    });
  };

  /* How long a log-in lasts in this browser. Only the user name is kept (localStorage, so
     every tab sees it); the password, and the stored value the log-in returns, never are:
     a change or deletion asks for the password again and logs in afresh. */
  Q.LOGIN_HOURS = 12;
  var LOGIN_KEY = "quillon.login";

  /* bcrypt uses at most 72 bytes; the server refuses longer passwords when it hashes them. */
  Q.MAX_PASSWORD_BYTES = 72;

  Q.postJson = function (url, body) {
    return fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      credentials: "same-origin",
      cache: "no-store"
    });
  };

  /* The password's length as the server counts it: UTF-8 bytes. */
  Q.bytes = function (text) {
    return new TextEncoder().encode(text).length;
  };
  Q.tooLongMessage = function (text) {
    return Q.t("This password is %d bytes long; the most is %d. Plain letters and digits take 1 byte, accented letters 2, emoji 4.",
      Q.bytes(text), Q.MAX_PASSWORD_BYTES);
  };

  /* Over https the marker cookie goes with https requests only, like the server's own
     cookies behind TLS. It cannot be HttpOnly: this script sets it. */
  function cookieAttributes() {
    return "; Path=/; SameSite=Strict" + (window.location.protocol === "https:" ? "; Secure" : "");
  }

  Q.saveLogin = function (username) {
    var seconds = Q.LOGIN_HOURS * 3600;
    try {
      window.localStorage.setItem(LOGIN_KEY, JSON.stringify({
        username: username, expires: Date.now() + seconds * 1000
      }));
    } catch (e) { return false; }
    document.cookie = "loggedin=true; Max-Age=" + seconds + cookieAttributes();
    return true;
  };

  /* The log-in this browser holds ({ username }), or null once it has expired. */
  Q.storedLogin = function () {
    var login = null;
    try { login = JSON.parse(window.localStorage.getItem(LOGIN_KEY)); } catch (e) { login = null; }
    if (!login || typeof login.username !== "string" || !(login.expires > Date.now())) {
      if (login) Q.clearLogin();
      return null;
    }
    return { username: login.username };
  };

  function removePrefixed(storage) {
    var keys = [], i;
    for (i = 0; i < storage.length; i++) {
      if (storage.key(i).indexOf("quillon.") === 0) keys.push(storage.key(i));
    }
    keys.forEach(function (k) { storage.removeItem(k); });
  }

  Q.clearLogin = function () {
    /* sessionStorage too: earlier versions kept the log-in (with the stored value) there. */
    try { removePrefixed(window.localStorage); } catch (e) { /* ignore */ }
    try { removePrefixed(window.sessionStorage); } catch (e) { /* ignore */ }
    document.cookie = "loggedin=; Max-Age=0" + cookieAttributes();
  };

  /* Account pages: leave when the log-in ends in another tab, and when Back or Forward shows
     this page again from the browser's memory after a log-out. */
  Q.guardAccountPage = function (onGone) {
    window.addEventListener("storage", function (ev) {
      if ((ev.key === LOGIN_KEY || ev.key === null) && !Q.storedLogin()) onGone();
    });
    window.addEventListener("pageshow", function (ev) {
      if (ev.persisted && !Q.storedLogin()) onGone();
    });
  };

  /* Password fields are emptied whenever the page is shown again, so Back never brings one
     back. */
  Q.forgetPasswordsOnShow = function (form) {
    window.addEventListener("pageshow", function (ev) {
      if (!ev.persisted) return;
      Array.prototype.forEach.call(form.querySelectorAll("input[type=password]"), function (el) {
        el.value = "";
      });
    });
  };

  /* Every message goes into a live region (each field's message and #form-error are one), so
     that a screen reader reads it out, also when the same message comes again: the region is
     emptied at once and filled a moment later, a change the reader cannot miss. */
  var SAY_DELAY_MS = 100;
  Q.say = function (region, message) {
    var turn = {};
    region.textContent = "";
    region.quillonTurn = turn;
    window.setTimeout(function () {
      if (region.quillonTurn === turn) region.textContent = message;
    }, SAY_DELAY_MS);
  };

  /* Shows every problem at once, each [field, message] next to its field (marked invalid), or
     with a null field in #form-error; the first field with a problem gets the focus. True
     when there was any. */
  Q.showErrors = function (problems) {
    var focused = false;
    problems.forEach(function (problem) {
      var field = problem[0];
      var near = field && document.getElementById(field.id + "-error");
      if (!near) {
        var box = document.getElementById("form-error");
        if (box) Q.say(box, problem[1]);
        return;
      }
      field.setAttribute("aria-invalid", "true");
      Q.say(near, problem[1]);
      if (!focused) field.focus();
      focused = true;
    });
    return problems.length > 0;
  };

  Q.showError = function (message, field) {
    Q.showErrors([[field || null, message]]);
  };

  Q.clearErrors = function (form) {
    var box = document.getElementById("form-error");
    if (box) { box.textContent = ""; box.quillonTurn = null; }
    Array.prototype.forEach.call(form.querySelectorAll("[aria-invalid]"), function (el) {
      el.removeAttribute("aria-invalid");
    });
    Array.prototype.forEach.call(document.querySelectorAll(".field-error"), function (el) {
      el.textContent = "";
      el.quillonTurn = null;
    });
  };

  Q.busy = function (button, on) {
    if (!button) return;
    button.disabled = on;
    if (on) button.setAttribute("aria-busy", "true"); else button.removeAttribute("aria-busy");
  };

  /* Runs send(ready) on each submit of form, one request at a time. send checks the fields
     and returns true once it has sent the request; from then on the button shows as busy and
     further submits are ignored until the reply calls ready(). The script checks the fields
     itself, with its own messages, so the browser's checks (kept for pages without scripts)
     are turned off. */
  Q.onSubmit = function (form, button, send) {
    var sending = false;
    function ready() {
      sending = false;
      Q.busy(button, false);
    }
    form.noValidate = true;
    form.addEventListener("submit", function (ev) {
      ev.preventDefault();
      if (sending) return;
      Q.clearErrors(form);
      if (send(ready) === true) {
        sending = true;
        Q.busy(button, true);
      }
    });
  };

  /* How long a 429 reply says to wait (Retry-After, whole seconds), in whole minutes. */
  function waitMinutes(res) {
    var seconds = parseInt(res.headers.get("Retry-After"), 10);
    return seconds > 60 ? Math.ceil(seconds / 60) : 1;
  }

  /* The words for a 429 reply of a limit per address. */
  Q.waitMessage = function (res) {
    var minutes = waitMinutes(res);
    if (minutes === 1) return Q.t("Too many attempts from your network. Please wait about a minute and try again.");
    return Q.t("Too many attempts from your network. Please wait about %d minutes and try again.", minutes);
  };

  /* The text of the server's 429 for too many failed log-ins at one user name: its owner
     still gets in from a browser that logged in before. */
  Q.NAME_LIMIT = "Too many failed log-ins for this name";
  Q.nameWaitMessage = function (res) {
    var minutes = waitMinutes(res);
    if (minutes === 1) return Q.t("Too many failed log-ins for this name: wait about a minute, or log in from a browser you used before.");
    return Q.t("Too many failed log-ins for this name: wait about %d minutes, or log in from a browser you used before.", minutes);
  };

  /* The user name as the server and the mail server match it: ASCII letters in lower case. */
  Q.foldName = function (name) {
    return name.replace(/[A-Z]+/g, function (s) { return s.toLowerCase(); });
  };

  Q.BUSY = Q.t("The server is busy right now. Nothing was changed. Please try again in a few seconds.");

  /* True when res is a 429 or a 503: the service refused the request before looking at it,
     so the form stays, with why in place, and can be sent again later. */
  Q.tooMany = function (res, ready) {
    if (res.status !== 429 && res.status !== 503) return false;
    Q.showError(res.status === 429 ? Q.waitMessage(res) : Q.BUSY);
    ready();
    return true;
  };

  Q.SERVER_PROBLEM = Q.t("The server had a problem, or the connection failed. Nothing was changed. Please try again in a little while.");

  /* The problems of a new password and its repetition, as Q.showErrors takes them. */
  Q.newPasswordProblems = function (pass, again, emptyMessage) {
    var problems = [];
    if (pass.value === "") {
      problems.push([pass, emptyMessage]);
    } else if (Q.bytes(pass.value) > Q.MAX_PASSWORD_BYTES) {
      problems.push([pass, Q.tooLongMessage(pass.value)]);
    }
    if (again.value === "") {
      problems.push([again, Q.t("Please type the password again.")]);
    } else if (pass.value !== "" && pass.value !== again.value) {
      problems.push([again, Q.t("The two passwords do not match.")]);
    }
    return problems;
  };

  /* A wrong password, and whom to ask when it is forgotten: no mail can reset it here. The
     form names the administrator's contact when the server has one. */
  Q.wrongPasswordMessage = function () {
    var form = document.querySelector("form[data-admincontact]");
    var wrong = Q.t("The password is not correct. Passwords are case-sensitive: check Caps Lock.");
    if (!form) return wrong + " " + Q.t("Forgotten it? It cannot be reset by mail here: ask the administrator of this server to set a new one.");
    return wrong + " " + Q.t("Forgotten it? It cannot be reset by mail here: ask %s to set a new one.",
      form.getAttribute("data-admincontact"));
  };

  /* Logs in with the user name and password of form's fields: resolves to the stored value,
     or to null once the reason has been shown in place (and ready() called). */
  Q.logIn = function (user, pass, ready) {
    return Q.postJson("/api/login", { username: user.value, password: pass.value }).then(function (res) {
      if (res.status === 429) {
        return res.text().then(function (text) {
          Q.showError(text === Q.NAME_LIMIT ? Q.nameWaitMessage(res) : Q.waitMessage(res));
          ready();
          return null;
        });
      }
      if (Q.tooMany(res, ready)) return null;
      if (res.status === 200) {
        return res.json().then(function (reply) {
          if (!reply || typeof reply.password !== "string") throw new Error("bad reply");
          return reply.password;
        });
      }
      if (res.status === 401) {
        Q.showError(Q.t("There is no account with that user name. Check its spelling; letter case does not matter."), user);
      } else if (res.status === 403) {
        pass.value = "";
        Q.showError(Q.wrongPasswordMessage(), pass);
      } else {
        Q.showError(Q.SERVER_PROBLEM);
      }
      ready();
      return null;
    });
  };

  /* The mail address and settings the server could not name the user in (a dashboard chosen
     by the loggedin cookie alone) get the user name here. */
  Q.fillMailName = function (username) {
    if (!username) return;
    Array.prototype.forEach.call(document.querySelectorAll(".mail-name"), function (el) {
      el.textContent = username;
    });
  };

  window.Quillon = Q;
})();

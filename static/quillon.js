/* Shared helpers for Quillon pages. */
(function () {
  "use strict";
  var Q = {};

  Q.postJson = function (url, body) {
    return fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      credentials: "same-origin",
      cache: "no-store"
    });
  };

  Q.getStored = function (key) {
    try { return window.sessionStorage.getItem("quillon." + key); } catch (e) { return null; }
  };
  Q.setStored = function (key, value) {
    try { window.sessionStorage.setItem("quillon." + key, value); return true; } catch (e) { return false; }
  };
  Q.removeStored = function (key) {
    try { window.sessionStorage.removeItem("quillon." + key); } catch (e) { /* ignore */ }
  };

  Q.clearLogin = function () {
    try {
      var s = window.sessionStorage, keys = [], i;
      for (i = 0; i < s.length; i++) {
        if (s.key(i).indexOf("quillon.") === 0) keys.push(s.key(i));
      }
      keys.forEach(function (k) { s.removeItem(k); });
    } catch (e) { /* ignore */ }
    document.cookie = "loggedin=; Path=/; Max-Age=0; SameSite=Strict";
  };

  /* Show a problem: in #form-error, next to the field, and focus the field. */
  Q.showError = function (message, field) {
    var box = document.getElementById("form-error");
    if (box) box.textContent = message;
    if (field) {
      field.setAttribute("aria-invalid", "true");
      var near = document.getElementById(field.id + "-error");
      if (near) near.textContent = message;
      field.focus();
    }
  };

  Q.clearErrors = function (form) {
    var box = document.getElementById("form-error");
    if (box) box.textContent = "";
    Array.prototype.forEach.call(form.querySelectorAll("[aria-invalid]"), function (el) {
      el.removeAttribute("aria-invalid");
    });
    Array.prototype.forEach.call(form.querySelectorAll(".field-error"), function (el) {
      el.textContent = "";
    });
  };

  Q.busy = function (button, on) {
    if (!button) return;
    button.disabled = on;
    if (on) button.setAttribute("aria-busy", "true"); else button.removeAttribute("aria-busy");
  };

  // The log-in this browser tab holds ({ username, password: the stored value }), or null.
  Q.storedLogin = function () {
    var username = Q.getStored("username");
    var password = Q.getStored("password");
    return username && password !== null ? { username: username, password: password } : null;
  };

  // Runs send(ready) on each submit of form, one request at a time. send checks the fields and
  // returns true once it has sent the request; from then on the button shows as busy and
  // further submits are ignored, until a reply that keeps the page calls ready() (most
  // replies lead to another page).
  Q.onSubmit = function (form, button, send) {
    var sending = false;
    function ready() {
      sending = false;
      Q.busy(button, false);
    }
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

  // The words for a 429 reply, from its Retry-After (whole seconds).
  Q.waitMessage = function (res) {
    var seconds = parseInt(res.headers.get("Retry-After"), 10);
    var minutes = seconds > 60 ? Math.ceil(seconds / 60) : 1;
    return "Too many attempts from your network. Please wait about " +
      (minutes === 1 ? "a minute" : minutes + " minutes") + " and try again.";
  };

  // True when res is a 429: the service refused the request before looking at it, so the
  // form stays, with why in place, and can be sent again later.
  Q.tooMany = function (res, ready) {
    if (res.status !== 429) return false;
    Q.showError(Q.waitMessage(res));
    ready();
    return true;
  };

  window.Quillon = Q;
})();

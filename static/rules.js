/* The rules for user names and new passwords that the pages state, checked as the person
   types: what a name may be (with the lower-case name offered for one typed with capitals), a
   password's length and an estimate of how easily it is guessed, and the show-password
   switch, in the reader's language (Q.t). The server checks everything again; its estimator
   knows far more words than this one, so it can still refuse a password. */
(function () {
  "use strict";
  var Q = window.Quillon;

  /* The words for each rule a name or password breaks, by key; values fill their numbers. */
  var TEXTS = {
    "name-empty": function () { return Q.t("Please enter a user name."); },
    "name-characters": function () { return Q.t("Use only lower-case letters (a–z), digits (0–9) and full stops (.)."); },
    "name-dot-first": function () { return Q.t("A user name cannot begin with a full stop."); },
    "name-dot-last": function () { return Q.t("A user name cannot end with a full stop."); },
    "name-dots": function () { return Q.t("A user name cannot have two full stops in a row."); },
    "name-long": function () { return Q.t("A user name can have at most 64 characters."); },
    "name-capitals": function () { return Q.t("User names are written in lower case."); },
    "name-use": function (v) { return Q.t("Use %s?", v.name); },
    "name-refused": function () {
      return Q.t("That user name cannot be used. Some names, such as postmaster or admin, are reserved. Choose another one, then type the characters of the new image.");
    },
    "password-empty": function () { return Q.t("Please choose a password."); },
    "password-short": function (v) { return Q.t("Too short: use at least %d characters (%d so far).", v.min, v.count); },
    "password-name": function () { return Q.t("Contains your user name: choose a password without it."); },
    "password-guessable": function () { return Q.t("Too easy to guess: add more words or characters."); },
    "strength-0": function () { return Q.t("Estimated strength: very easy to guess."); },
    "strength-1": function () { return Q.t("Estimated strength: easy to guess."); },
    "strength-2": function () { return Q.t("Estimated strength: fair."); },
    "strength-3": function () { return Q.t("Estimated strength: good."); },
    "strength-4": function () { return Q.t("Estimated strength: strong."); },
    "refused-short": function (v) { return Q.t("Password too short: use at least %d characters.", v.min); },
    "refused-name": function () { return Q.t("This password contains the user name: choose one without it."); },
    "refused-guessable": function () { return Q.t("This password is too easy to guess: add more words or characters."); },
    "refused-empty": function () { return Q.t("Please choose a password."); },
    "new-image": function () { return Q.t("Then type the characters of the new image."); }
  };
  /* The text for key in the reader's language. */
  Q.text = function (key, values) {
    return TEXTS[key] ? TEXTS[key](values || {}) : key;
  };

  Q.MAX_NAME_LENGTH = 64;

  /* Why name cannot be a user name (the key of its text), or null. Before the person has
     finished (typing), a full stop at the end is still a name on its way. */
  Q.nameProblem = function (name, typing) {
    if (name === "") return "name-empty";
    if (/[A-Z]/.test(name) && Q.nameProblem(Q.foldName(name), typing) === null) return "name-capitals";
    if (!/^[a-z0-9.]*$/.test(name)) return "name-characters";
    if (name.length > Q.MAX_NAME_LENGTH) return "name-long";
    if (name.charAt(0) === ".") return "name-dot-first";
    if (name.indexOf("..") >= 0) return "name-dots";
    if (!typing && name.charAt(name.length - 1) === ".") return "name-dot-last";
    return null;
  };

  /* Shows the name's problem beside it as it is typed, and for one typed with capitals a
     button that takes the lower-case name. Returns check(): null when the name may be sent,
     else the words of its problem, for Q.showErrors to show with the form's other problems. */
  Q.watchName = function (user) {
    var error = document.getElementById(user.id + "-error");
    var offer = document.getElementById(user.id + "-suggestion");
    var take = document.getElementById(user.id + "-suggestion-button");
    function show(typing) {
      var problem = user.value === "" ? null : Q.nameProblem(user.value, typing);
      if (offer && take) {
        offer.hidden = problem !== "name-capitals";
        if (!offer.hidden) take.textContent = Q.text("name-use", { name: Q.foldName(user.value) });
      }
      if (error) error.textContent = problem ? Q.text(problem) : "";
      if (problem) user.setAttribute("aria-invalid", "true"); else user.removeAttribute("aria-invalid");
      return problem;
    }
    user.addEventListener("input", function () { show(true); });
    user.addEventListener("change", function () { show(false); });
    if (take) {
      take.addEventListener("click", function () {
        user.value = Q.foldName(user.value);
        show(false);
        user.dispatchEvent(new Event("input"));
        user.focus();
      });
    }
    /* A name the server sent back is checked at once, unless the server said why already. */
    if (user.value !== "" && !(error && error.textContent)) show(false);
    return function check() {
      var problem = Q.nameProblem(user.value, false);
      if (problem === null) return null;
      show(false);
      return Q.text(problem);
    };
  };

  /* Characters as the server counts them: code points, not UTF-16 units. */
  function characters(text) {
    return Array.from(text).length;
  }

  var COMMON = ("password passwort motdepasse contraseña qwerty qwertz azerty asdf zxcv letmein " +
    "welcome admin administrator login master secret hello freedom whatever dragon monkey " +
    "shadow sunshine princess football baseball soccer hockey iloveyou trustno1 superman " +
    "batman starwars pokemon computer internet michael jennifer jordan hunter summer winter " +
    "spring autumn flower cheese pepper chocolate changeme default guest user test pass " +
    "abc123 qazwsx mustang access ninja killer charlie donald love money lovely family " +
    "google apple samsung").split(" ");
  var KEYBOARD_ROWS = ["qwertyuiop", "asdfghjkl", "zxcvbnm", "azertyuiop", "qwertzuiop",
    "1234567890", "abcdefghijklmnopqrstuvwxyz"];
  var UNLEET = { "0": "o", "1": "i", "3": "e", "4": "a", "5": "s", "7": "t", "@": "a", "$": "s", "!": "i" };

  function unleet(text) {
    return text.replace(/[013457@$!]/g, function (c) { return UNLEET[c]; });
  }

  /* log10 of the guesses for one character tried by brute force among its kind. */
  function bruteGuesses(c) {
    if (/[a-z]/.test(c)) return Math.log10(26);
    if (/[A-Z]/.test(c)) return Math.log10(26);
    if (/[0-9]/.test(c)) return Math.log10(10);
    if (c.charCodeAt(0) < 128) return Math.log10(33);
    return Math.log10(100);
  }

  /* The longest run from i that follows a keyboard row or the alphabet, either way. */
  function sequenceLength(lower, i) {
    var best = 0;
    KEYBOARD_ROWS.forEach(function (row) {
      [row, row.split("").reverse().join("")].forEach(function (line) {
        var at = line.indexOf(lower.charAt(i));
        if (at < 0) return;
        var n = 1;
        while (i + n < lower.length && line.charAt(at + n) === lower.charAt(i + n)) n++;
        if (n > best) best = n;
      });
    });
    return best;
  }

  /* An estimate of how many guesses password takes, as log10, on the parts an attacker tries
     first: common passwords and words (also in l33t), the user name, keyboard rows and
     sequences, repeats; what is left counts by brute force. Coarse next to the server's. */
  Q.guessesLog10 = function (password, username) {
    var lower = password.toLowerCase();
    var plain = unleet(lower);
    var words = COMMON.slice();
    if (username) {
      words.push(username.toLowerCase());
      username.toLowerCase().split(".").forEach(function (part) { if (part.length >= 3) words.push(part); });
    }
    var total = 0, parts = 0, i = 0;
    while (i < password.length) {
      var length = 0, guesses = 0;
      words.forEach(function (word) {
        if (word.length > length && (lower.substr(i, word.length) === word ||
                                     plain.substr(i, word.length) === word)) {
          length = word.length;
          guesses = Math.log10(words.length * 4);
        }
      });
      var run = sequenceLength(lower, i);
      if (run >= 3 && run > length) { length = run; guesses = Math.log10(run * 20); }
      var repeat = 1;
      while (i + repeat < password.length && password.charAt(i + repeat) === password.charAt(i)) repeat++;
      if (repeat >= 3 && repeat > length) { length = repeat; guesses = bruteGuesses(password.charAt(i)) + Math.log10(repeat); }
      if (length === 0) { length = 1; guesses = bruteGuesses(password.charAt(i)); }
      total += guesses;
      parts++;
      i += length;
    }
    return total + Math.log10(Math.max(parts, 1));
  };

  /* The estimate on the server's scale, 0 to 4: below 10^3, 10^6, 10^8 and 10^10 guesses. */
  Q.strengthScore = function (password, username) {
    var g = Q.guessesLog10(password, username);
    return g < 3 ? 0 : g < 6 ? 1 : g < 8 ? 2 : g < 10 ? 3 : 4;
  };

  /* The server's rules, as the page gives them on the field. */
  function rulesOf(field) {
    var score = parseInt(field.getAttribute("data-min-score"), 10);
    return {
      minLength: parseInt(field.getAttribute("minlength"), 10) || 1,
      minScore: isNaN(score) ? 0 : score
    };
  }

  /* The first rule password breaks for username, as the key of its text, or null. Only the
     estimate can differ from the server's verdict: it is shown, and the server decides. */
  Q.passwordProblem = function (field, username) {
    var password = field.value, rules = rulesOf(field);
    if (password === "") return "password-empty";
    if (Q.bytes(password) > Q.MAX_PASSWORD_BYTES) return "password-long";
    if (characters(password) < rules.minLength) return "password-short";
    var name = (username || "").toLowerCase(), lower = password.toLowerCase();
    var undotted = name.replace(/\./g, "");
    if ((name.length >= 3 && lower.indexOf(name) >= 0) ||
        (undotted.length >= 3 && lower.indexOf(undotted) >= 0)) return "password-name";
    if (rules.minScore > 0 && Q.strengthScore(password, name) < rules.minScore) return "password-guessable";
    return null;
  };

  /* A rule the server applies the same way, which stops the form before it is sent (an empty
     or too long password is Q.newPasswordProblems'). */
  Q.isFirmProblem = function (problem) {
    return problem === "password-short" || problem === "password-name";
  };

  /* The problems of a new password and its repetition, as Q.showErrors takes them, with the
     firm rules for username among them. */
  Q.newPasswordRuleProblems = function (pass, again, emptyMessage, username) {
    var problems = Q.newPasswordProblems(pass, again, emptyMessage);
    var problem = Q.passwordProblem(pass, username);
    var passNamed = problems.some(function (p) { return p[0] === pass; });
    if (Q.isFirmProblem(problem) && !passNamed) {
      problems.unshift([pass, Q.passwordProblemText(pass, problem)]);
    }
    return problems;
  };

  /* The words for a password problem: the byte limit has its own. */
  Q.passwordProblemText = function (field, problem) {
    if (problem === "password-long") return Q.tooLongMessage(field.value);
    return Q.text(problem, { min: rulesOf(field).minLength, count: characters(field.value) });
  };

  /* The text for a server's refusal of a new password (402), or null for another reply. */
  Q.refusalText = function (reply, field) {
    var kinds = [["Password is empty", "refused-empty"], ["Password too short", "refused-short"],
                 ["Password contains the user name", "refused-name"],
                 ["Password too easy to guess", "refused-guessable"]];
    for (var k = 0; k < kinds.length; k++) {
      if (reply.indexOf(kinds[k][0]) === 0) return Q.text(kinds[k][1], { min: rulesOf(field).minLength });
    }
    return null;
  };

  /* Shows, as the password is typed, the first rule it breaks or its estimated strength;
     nameOf() gives the user name it is checked against. The show-password switch beside it
     changes the fields it names between hidden and shown. */
  Q.watchPassword = function (field, nameOf) {
    var hint = document.getElementById(field.id + "-strength");
    var reveal = document.getElementById(field.id + "-reveal");
    function show() {
      if (!hint) return;
      if (field.value === "") { hint.hidden = true; hint.textContent = ""; return; }
      var problem = Q.passwordProblem(field, nameOf());
      var text = problem ? Q.passwordProblemText(field, problem) :
        Q.text("strength-" + Q.strengthScore(field.value, nameOf()));
      if (hint.textContent !== text) hint.textContent = text;
      hint.hidden = false;
      hint.classList.toggle("weak", problem !== null);
    }
    field.addEventListener("input", show);
    if (reveal) {
      var showAll = function (shown) {
        reveal.getAttribute("data-reveal").split(" ").forEach(function (id) {
          var el = document.getElementById(id);
          if (el) el.type = shown ? "text" : "password";
        });
      };
      reveal.parentNode.hidden = false;
      reveal.addEventListener("change", function () { showAll(reveal.checked); });
      /* Hidden again on leaving, so that Back never shows a password (and the fields are
         emptied as password fields). */
      window.addEventListener("pagehide", function () {
        reveal.checked = false;
        showAll(false);
      });
    }
    return show;
  };
})();

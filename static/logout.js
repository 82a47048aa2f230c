(function () {
  "use strict";
  window.Quillon.clearLogin();
})();

// Small page helpers shared by every page. Loaded as a file (no inline script) so
// the pages work under a strict Content-Security-Policy.
(function () {
  'use strict';

  // Marks the navigation link of the current page for assistive technology.
  function markCurrentNav() {
    var path = window.location.pathname;
    var links = document.querySelectorAll('.nav-portal a.nav-link');
    for (var i = 0; i < links.length; i++) {
      if (links[i].getAttribute('href') === path) {
        links[i].setAttribute('aria-current', 'page');
      }
    }
  }

  // Fields with data-match must equal the field whose id they name.
  function checkMatchingFields() {
    var fields = document.querySelectorAll('input[data-match]');
    Array.prototype.forEach.call(fields, function (field) {
      var other = document.getElementById(field.getAttribute('data-match'));
      if (!other) {
        return;
      }
      var message = field.getAttribute('data-mismatch') || 'The values differ';
      var check = function () {
        field.setCustomValidity(field.value === other.value ? '' : message);
      };
      field.addEventListener('input', check);
      other.addEventListener('input', check);
    });
  }

  function start() {
    markCurrentNav();
    checkMatchingFields();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();

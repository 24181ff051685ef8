// Small page helpers shared by every page. Loaded as a file (no inline script) so
// the pages work under a strict Content-Security-Policy.
(function () {
  'use strict';

  // Script runs: the style sheet may show what needs it (the charts).
  document.documentElement.classList.add('js');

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

  // The page's own words for what the script says (in the customer's language).
  function said(name, english) {
    var status = document.getElementById('copy-status');
    return (status && status.getAttribute('data-' + name)) || english;
  }

  function announce(text) {
    var status = document.getElementById('copy-status');
    if (status) {
      status.textContent = text;
    }
  }

  // Buttons with data-copy put that text on the clipboard (meter tokens); they stay
  // hidden where the browser offers no clipboard.
  function enableCopyButtons() {
    if (!navigator.clipboard || !window.isSecureContext) {
      return;
    }
    var buttons = document.querySelectorAll('button[data-copy]');
    Array.prototype.forEach.call(buttons, function (button) {
      var label = button.textContent;
      button.hidden = false;
      button.addEventListener('click', function () {
        navigator.clipboard.writeText(button.getAttribute('data-copy')).then(function () {
          button.textContent = said('copied', 'Copied');
          announce(said('done', 'Token copied'));
          window.setTimeout(function () { button.textContent = label; }, 2000);
        }, function () {
          announce(said('failed', 'The token could not be copied; select it and copy it by hand.'));
        });
      });
    });
  }

  function enablePrintButtons() {
    var buttons = document.querySelectorAll('button.print-page');
    Array.prototype.forEach.call(buttons, function (button) {
      button.hidden = false;
      button.addEventListener('click', function () { window.print(); });
    });
  }

  // A table wider than the screen scrolls inside its wrapper; keyboard users can only
  // scroll it if the wrapper takes focus, so it does, named by the table, while it
  // overflows. Checked again when the window resizes or a <details> opens.
  function makeScrollersFocusable() {
    var wrappers = document.querySelectorAll('.table-responsive');
    Array.prototype.forEach.call(wrappers, function (wrapper, i) {
      var scrolls = wrapper.scrollWidth > wrapper.clientWidth + 1;
      if (!scrolls) {
        if (wrapper.hasAttribute('data-scroller')) {
          wrapper.removeAttribute('data-scroller');
          wrapper.removeAttribute('tabindex');
          wrapper.removeAttribute('role');
          wrapper.removeAttribute('aria-labelledby');
        }
        return;
      }
      if (wrapper.hasAttribute('data-scroller')) {
        return;
      }
      var label = wrapper.querySelector('caption');
      if (!label) {
        var section = wrapper.closest('[aria-labelledby]');
        label = section && document.getElementById(section.getAttribute('aria-labelledby'));
      }
      if (label) {
        if (!label.id) {
          label.id = 'scroller-label-' + i;
        }
        wrapper.setAttribute('role', 'region');
        wrapper.setAttribute('aria-labelledby', label.id);
      }
      wrapper.setAttribute('tabindex', '0');
      wrapper.setAttribute('data-scroller', '');
    });
  }

  function start() {
    markCurrentNav();
    checkMatchingFields();
    enableCopyButtons();
    enablePrintButtons();
    makeScrollersFocusable();
    var pending = 0;
    window.addEventListener('resize', function () {
      window.clearTimeout(pending);
      pending = window.setTimeout(makeScrollersFocusable, 100);
    });
    document.addEventListener('toggle', makeScrollersFocusable, true);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();

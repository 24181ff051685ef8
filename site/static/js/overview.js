// Draws the overview's usage charts with Chart.js from the chart configurations that
// the server writes into <script type="application/json"> blocks ("usage-chart",
// "usage-month-chart"), and switches between the daily and the monthly view.
(function () {
  'use strict';

  function readConfig(id) {
    var block = document.getElementById(id);
    if (!block) {
      return null;
    }
    var text = block.textContent.trim();
    if (text === '') {
      return null;
    }
    try {
      return JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  function cssVar(name, fallback) {
    var value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return value || fallback;
  }

  function showEmpty(canvas) {
    var note = document.getElementById('usage-empty');
    if (canvas && canvas.parentElement) {
      canvas.parentElement.hidden = true;
    }
    if (note) {
      note.hidden = false;
    }
  }

  // view: { canvas, config, table, tableName, onEmpty }
  function draw(view) {
    var canvas = document.getElementById(view.canvas);
    if (!canvas) {
      return;
    }
    var config = readConfig(view.config);
    var points = config && Array.isArray(config.dataProvider) ? config.dataProvider : null;
    if (!points || points.length === 0 || typeof window.Chart !== 'function') {
      view.onEmpty(canvas);
      return;
    }

    var categoryKey = config.categoryField || 'date';
    var graph = Array.isArray(config.graphs) && config.graphs.length > 0 ? config.graphs[0] : {};
    var valueKey = graph.valueField || 'kWh';
    // The page may name the chart in its own language (data-title) where the
    // configuration's title is fixed.
    var title = canvas.getAttribute('data-title') ||
      (Array.isArray(config.titles) && config.titles.length > 0 ? config.titles[0].text : '');
    var axisTitle = Array.isArray(config.valueAxes) && config.valueAxes.length > 0 ? config.valueAxes[0].title : valueKey;
    var accessible = config.accessibleTitle || title || 'Energy usage chart';

    // The page's own label is in its language; an English one only where it has none.
    if (!canvas.getAttribute('aria-label')) {
      canvas.setAttribute('aria-label', accessible + '. The ' + view.tableName + ' table below lists the same values.');
    }
    var table = document.getElementById(view.table);
    if (table) {
      canvas.setAttribute('aria-describedby', view.table);
      // Without script the figures show open; with the chart drawn they fold under it.
      var details = table.closest('details');
      if (details) {
        details.open = false;
      }
    }

    var brand = cssVar('--portal-brand', '#1d4f91');
    var labels = points.map(function (p) { return String(p[categoryKey]); });
    var values = points.map(function (p) { return Number(p[valueKey]); });
    var reduceMotion = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

    new window.Chart(canvas, {
      type: 'bar',
      data: {
        labels: labels,
        datasets: [{
          label: axisTitle,
          data: values,
          backgroundColor: brand,
          hoverBackgroundColor: cssVar('--portal-brand-dark', brand),
          borderRadius: { topLeft: Math.min(graph.cornerRadiusTop || 0, 8), topRight: Math.min(graph.cornerRadiusTop || 0, 8) },
          categoryPercentage: 0.8,
          barPercentage: graph.columnWidth ? Math.min(1, graph.columnWidth * 2) : 0.9
        }]
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        animation: reduceMotion ? false : { duration: (config.statDuration || 0) * 500 },
        plugins: {
          title: { display: title !== '', text: title, font: { size: config.titles && config.titles[0] ? config.titles[0].size : 15 } },
          legend: { display: false },
          tooltip: {
            callbacks: {
              label: function (ctx) {
                var lang = document.documentElement.lang || undefined;
                return ctx.parsed.y.toLocaleString(lang, { minimumFractionDigits: 2, maximumFractionDigits: 2 }) + ' ' + axisTitle;
              }
            }
          }
        },
        scales: {
          x: { grid: { display: false }, ticks: { maxRotation: 60, autoSkip: true } },
          y: { beginAtZero: true, title: { display: true, text: axisTitle } }
        }
      }
    });
  }

  var daily = { canvas: 'usage-canvas', config: 'usage-chart', table: 'usage-table',
    tableName: 'daily figures', onEmpty: showEmpty };
  var monthly = { canvas: 'usage-month-canvas', config: 'usage-month-chart', table: 'usage-month-table',
    tableName: 'monthly figures', onEmpty: function (canvas) { canvas.parentElement.hidden = true; } };

  // With script, the two views become a switch; without it both stay on the page.
  function setUpSwitch() {
    var group = document.querySelector('.usage-switch');
    if (!group) {
      return;
    }
    var buttons = group.querySelectorAll('button[data-usage-view]');
    var drawn = {};
    function show(id) {
      Array.prototype.forEach.call(buttons, function (b) {
        var target = b.getAttribute('data-usage-view');
        var on = target === id;
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
        b.classList.toggle('active', on);
        var panel = document.getElementById(target);
        if (panel) {
          panel.hidden = !on;
        }
      });
      // A chart drawn while hidden has no size: draw each when first shown.
      if (id === 'usage-monthly' && !drawn[id]) {
        drawn[id] = true;
        draw(monthly);
      }
    }
    Array.prototype.forEach.call(buttons, function (b) {
      b.addEventListener('click', function () { show(b.getAttribute('data-usage-view')); });
    });
    group.hidden = false;
    show('usage-daily');
  }

  function start() {
    draw(daily);
    if (document.querySelector('.usage-switch')) {
      setUpSwitch();
    } else {
      draw(monthly);
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();

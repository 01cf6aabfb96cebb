// Draws the crosshair: every shape of the settings, centred on the canvas, rotated and
// faded as a whole, with an optional black outline under all shapes.
(function () {
  var canvas = document.getElementById("c");
  var ctx = canvas.getContext("2d");

  // [dx, dy, w, h, round]: the w by h box centred on (dx, dy), grown by pad on every
  // side. A negative size reaches the other way from the centre, so the box is the one
  // of the size's absolute value; an ellipse refuses a negative radius and would end
  // the whole drawing.
  function drawRect(rect, pad) {
    var w = Math.abs(rect[2]);
    var h = Math.abs(rect[3]);
    var x = rect[0] - w / 2 - pad;
    var y = rect[1] - h / 2 - pad;
    var ww = w + 2 * pad;
    var hh = h + 2 * pad;
    ctx.beginPath();
    if (rect[4]) {
      ctx.ellipse(x + ww / 2, y + hh / 2, ww / 2, hh / 2, 0, 0, 2 * Math.PI);
    } else {
      ctx.rect(x, y, ww, hh);
    }
    ctx.fill();
  }

  window.__nolvoDraw = function (cfg) {
    if (!cfg || !Array.isArray(cfg.rects)) return;
    window.__NOLVO_CROSSHAIR__ = cfg;
    var dpr = window.devicePixelRatio || 1;
    var size = cfg.boxSize || window.innerWidth;
    canvas.width = Math.round(size * dpr);
    canvas.height = Math.round(size * dpr);
    canvas.style.width = size + "px";
    canvas.style.height = size + "px";
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.scale(dpr, dpr);
    ctx.globalAlpha = cfg.opacity == null ? 1 : cfg.opacity;
    ctx.translate(size / 2, size / 2);
    ctx.rotate(((cfg.rotation || 0) * Math.PI) / 180);
    var i;
    if (cfg.outline) {
      ctx.fillStyle = "#000";
      for (i = 0; i < cfg.rects.length; i++) drawRect(cfg.rects[i], 1.5);
    }
    ctx.fillStyle = cfg.color;
    for (i = 0; i < cfg.rects.length; i++) drawRect(cfg.rects[i], 0);
  };

  window.__nolvoDraw(window.__NOLVO_CROSSHAIR__);
  // The device-pixel ratio changes on a monitor with another scale; redraw sharp.
  window.addEventListener("resize", function () {
    window.__nolvoDraw(window.__NOLVO_CROSSHAIR__);
  });
})();

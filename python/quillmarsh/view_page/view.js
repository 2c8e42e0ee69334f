// The player of a quillmarsh-view page: it unpacks the run's columns embedded in the page and
// draws the stations and the transmissions at the current simulated time on one canvas.
// window.quillmarshView gives tests and scripts the page's state as plain values.
"use strict";

(function () {
  const meta = JSON.parse(document.getElementById("qm-meta").textContent);
  const COLOURS = {
    search_request: "#e67e22", search_response: "#8e44ad", data: "#1f6fb2", ack: "#2e9d4f",
    retransmission: "#d81b60", collision: "#d32f2f", out_of_range: "#90a4ae",
    hops_limit_reached: "#795548",
  };
  const TYPE_NAMES = meta.message_types.map((t) => t[0]);
  const TYPE_TEXTS = meta.message_types.map((t) => t[1]);
  const STATUS_NAMES = meta.statuses.map((s) => s[0]);
  const STATUS_TEXTS = meta.statuses.map((s) => s[1]);
  const DELIVERED = STATUS_NAMES.indexOf("delivered");
  const COLLISION = STATUS_NAMES.indexOf("collision");
  const DATA = TYPE_NAMES.indexOf("data");
  const NONE = meta.unassigned_id;
  const PANEL_ROWS = 300;
  const LABELLED_STATIONS = 60; // more ids than this would hide the picture: hover shows them

  const $ = (id) => document.getElementById(id);
  const canvas = $("canvas");
  const ctx = canvas.getContext("2d");

  const state = {
    ready: false, error: null, time: 0, playing: false, speed: 1, selectedStation: null,
    message: null, heat: false, frames: 0, firstFrameMs: null, lastFrameMs: null,
    types: TYPE_NAMES.map(() => true), statuses: STATUS_NAMES.map(() => true),
    from: null, source: null, messageId: null,
  };
  let col = {};          // the columns, by name
  let view = null;       // the mapping from area coordinates to the canvas
  let indexOf = new Map(); // station id -> its index in station_ids
  let maxOnAir = 0;      // the longest transmission time of any event
  let dataByMessage = new Map(); // message id -> delivered Data events, in time order
  // The heat map's collisions at a station: their rows, their stations' indices, and the
  // counts by station before each multiple of COLLISION_SNAPSHOT of them.
  const COLLISION_SNAPSHOT = 4096;
  let collisionRows = new Int32Array(0);
  let collisionStations = new Int32Array(0);
  let collisionSnapshots = [];
  let stationRows = { id: null, rows: [] }; // the events of the station last asked for
  let lastDrawn = [];    // the events drawn in the last frame

  // --- unpacking --------------------------------------------------------------------------

  function base64Bytes(text) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  async function unpack() {
    if (meta.format !== "quillmarsh-view-data" || meta.format_version !== 1) {
      throw new Error("this page's data is of another format");
    }
    const packed = base64Bytes(document.getElementById("qm-data").textContent.trim());
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("gzip"));
    const buffer = await new Response(stream).arrayBuffer();
    const kinds = { f64: Float64Array, i8: Int8Array, i16: Int16Array, i32: Int32Array,
                    u8: Uint8Array };
    for (const [name, c] of Object.entries(meta.columns)) {
      col[name] = new kinds[c.type](buffer, c.offset, c.length);
    }
    col.station_ids.forEach((id, i) => indexOf.set(id, i));
    if (meta.events > 0) {
      const onAir = new Float64Array(meta.events);
      for (let i = 0; i < meta.events; ++i) {
        onAir[i] = col.event_size[i] / meta.data_rate_bytes_per_s;
        if (onAir[i] > maxOnAir) maxOnAir = onAir[i];
        if (col.event_type[i] === DATA && col.event_status[i] === DELIVERED) {
          const id = col.event_message_id[i];
          let list = dataByMessage.get(id);
          if (!list) dataByMessage.set(id, (list = []));
          list.push(i);
        }
      }
      col.on_air = onAir;
    }
    snapshotCollisions();
  }

  // --- the run at a time ------------------------------------------------------------------

  // The last index in [lo, hi) whose value is <= t, or lo - 1.
  function lastAtOrBefore(array, lo, hi, t) {
    let a = lo, b = hi;
    while (a < b) {
      const m = (a + b) >>> 1;
      if (array[m] <= t) a = m + 1; else b = m;
    }
    return a - 1;
  }

  // A station's position at t: the trace's row at t, else the straight line between the rows
  // around t (a station moves straight between two rows: the trace has a row at every change
  // of velocity and when the station leaves), else its last row.
  function positionAt(index, t) {
    const lo = col.trace_first[index], hi = col.trace_first[index + 1];
    let k = lastAtOrBefore(col.trace_time, lo, hi, t);
    if (k < lo) k = lo;  // before its first row: where it starts
    const x = col.trace_x[k], y = col.trace_y[k], inside = col.trace_inside[k] === 1;
    if (col.trace_time[k] === t || k + 1 >= hi || !inside) return { x, y, inside };
    const t0 = col.trace_time[k], t1 = col.trace_time[k + 1];
    if (!(t > t0)) return { x, y, inside };
    const f = (t - t0) / (t1 - t0);
    return { x: x + (col.trace_x[k + 1] - x) * f, y: y + (col.trace_y[k + 1] - y) * f, inside };
  }

  function positionsAt(t) {
    const out = [];
    for (let i = 0; i < col.station_ids.length; ++i) {
      const p = positionAt(i, t);
      out.push({ id: col.station_ids[i], x: p.x, y: p.y, inside: p.inside });
    }
    return out;
  }

  // An event is on the air from its start to its end, both included: a delivery is reported
  // when the reception ends, so it spans the transmission time before; every other status
  // is reported when the transmission starts, so it spans the transmission time after.
  function interval(i) {
    const t = col.event_time[i];
    return col.event_status[i] === DELIVERED ? [t - col.on_air[i], t] : [t, t + col.on_air[i]];
  }

  function passes(i) {
    if (!state.types[col.event_type[i]] || !state.statuses[col.event_status[i]]) return false;
    if (state.from !== null && col.event_from[i] !== state.from) return false;
    if (state.source !== null && col.event_source[i] !== state.source) return false;
    if (state.messageId !== null && col.event_message_id[i] !== state.messageId) return false;
    return true;
  }

  // The events on the air at t (filtered when asked), in file order.
  function activeAt(t, filtered) {
    const out = [];
    if (!meta.events) return out;
    let i = lastAtOrBefore(col.event_time, 0, meta.events, t - maxOnAir) + 1;
    for (; i < meta.events && col.event_time[i] <= t + maxOnAir; ++i) {
      const [a, b] = interval(i);
      if (a <= t && t <= b && (!filtered || passes(i))) out.push(i);
    }
    return out;
  }

  // The collisions at each station (as the receiver) reported at or before t, by id.
  // Counted from the last snapshot before t (one every COLLISION_SNAPSHOT collisions), so
  // that a frame of a long run does not count all of them again.
  function collisionsSoFar(t) {
    const n = lastAtOrBefore(collisionRows, 0, collisionRows.length, eventsSoFar(t) - 1) + 1;
    const s = Math.floor(n / COLLISION_SNAPSHOT);
    const counts = collisionSnapshots[s].slice();
    for (let k = s * COLLISION_SNAPSHOT; k < n; ++k) counts[collisionStations[k]] += 1;
    const out = new Map();
    counts.forEach((c, index) => { if (c) out.set(col.station_ids[index], c); });
    return out;
  }

  function snapshotCollisions() {
    const rows = [];
    for (let i = 0; i < meta.events; ++i) {
      if (col.event_status[i] === COLLISION && col.event_station[i] !== NONE &&
          indexOf.has(col.event_station[i])) rows.push(i);
    }
    collisionRows = Int32Array.from(rows);
    collisionStations = Int32Array.from(rows, (i) => indexOf.get(col.event_station[i]));
    const counts = new Int32Array(col.station_ids.length);
    collisionSnapshots = [counts.slice()];
    for (let k = 0; k < collisionStations.length; ++k) {
      counts[collisionStations[k]] += 1;
      if ((k + 1) % COLLISION_SNAPSHOT === 0) collisionSnapshots.push(counts.slice());
    }
  }

  function eventsSoFar(t) {
    return meta.events ? lastAtOrBefore(col.event_time, 0, meta.events, t) + 1 : 0;
  }

  function eventRecord(i) {
    const station = col.event_station[i];
    return {
      row: i, time: col.event_time[i], message_type: TYPE_NAMES[col.event_type[i]],
      status: STATUS_NAMES[col.event_status[i]], from: col.event_from[i], to: col.event_to[i],
      source: col.event_source[i], destination: col.event_destination[i],
      station: station === NONE ? null : station, message_id: col.event_message_id[i],
      size: col.event_size[i], hops_count: col.event_hops_count[i],
      retransmission: col.event_retransmission[i] === 1,
    };
  }

  function stationEvents(id) {
    if (stationRows.id === id) return stationRows.rows;
    const out = [];
    for (let i = 0; i < meta.events; ++i) {
      if (col.event_source[i] === id || col.event_station[i] === id) out.push(i);
    }
    stationRows = { id, rows: out };
    return out;
  }

  // The stations that hear id at t under the distance test: both inside the area and
  // path_loss_factor * d^2 <= max_path_loss. None when the run used a path loss file.
  function neighboursAt(id, t) {
    if (meta.max_path_loss === null || !indexOf.has(id)) return null;
    const me = positionAt(indexOf.get(id), t);
    if (!me.inside) return [];
    const out = [];
    for (let i = 0; i < col.station_ids.length; ++i) {
      const other = col.station_ids[i];
      if (other === id) continue;
      const p = positionAt(i, t);
      const dx = p.x - me.x, dy = p.y - me.y;
      if (p.inside && meta.path_loss_factor * (dx * dx + dy * dy) <= meta.max_path_loss) {
        out.push(other);
      }
    }
    return out;
  }

  function itemRow(messageId) {
    if (!meta.items) return -1;
    for (let k = 0; k < meta.items; ++k) if (col.item_message_id[k] === messageId) return k;
    return -1;
  }

  // The hops of a traffic item's delivered copy, from its source to its destination: back
  // from the delivery at the destination, each hop the last delivery of the message to that
  // hop's sender before the hop began.
  function messagePath(messageId) {
    const k = itemRow(messageId);
    const result = { message_id: messageId, found: k >= 0, hops: [], delivered: false,
                     source: null, destination: null, delay_s: null, issued_time: null,
                     delivery_time: null };
    if (k < 0) return result;
    result.source = col.item_source[k];
    result.destination = col.item_destination[k];
    result.issued_time = col.item_issued_time[k];
    result.delivered = col.item_delivered[k] === 1;
    if (!result.delivered) return result;
    result.delivery_time = col.item_delivery_time[k];
    result.delay_s = col.item_delay_s[k];
    const list = dataByMessage.get(messageId) || [];
    let last = -1;
    for (const i of list) {
      if (col.event_station[i] === result.destination &&
          col.event_time[i] <= result.delivery_time) {
        if (last < 0 || Math.abs(col.event_time[i] - result.delivery_time)
            < Math.abs(col.event_time[last] - result.delivery_time)) last = i;
      }
    }
    const hops = [];
    const seen = new Set();
    while (last >= 0 && !seen.has(last)) {
      seen.add(last);
      hops.unshift(last);
      const sender = col.event_source[last];
      if (sender === result.source) break;
      const began = interval(last)[0];
      let before = -1;
      for (const i of list) {
        if (col.event_station[i] === sender && col.event_time[i] <= began) before = i;
      }
      last = before;
    }
    result.hops = hops.map((i) => ({ row: i, time: col.event_time[i], sender: col.event_source[i],
                                     receiver: col.event_station[i] }));
    return result;
  }

  // --- drawing ----------------------------------------------------------------------------

  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const w = canvas.clientWidth, h = canvas.clientHeight;
    canvas.width = Math.max(1, Math.round(w * ratio));
    canvas.height = Math.max(1, Math.round(h * ratio));
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    let hw = meta.area.width / 2, hh = meta.area.height / 2;
    if (col.trace_x) {  // room for every position of the trace, those outside included
      for (let i = 0; i < col.trace_x.length; ++i) {
        hw = Math.max(hw, Math.abs(col.trace_x[i]));
        hh = Math.max(hh, Math.abs(col.trace_y[i]));
      }
    }
    const margin = 24;
    const scale = Math.min((w - 2 * margin) / (2 * hw || 1), (h - 2 * margin) / (2 * hh || 1));
    view = { scale: Math.max(scale, 1e-9), cx: w / 2, cy: h / 2 };
  }

  function screen(x, y) {
    return [view.cx + x * view.scale, view.cy - y * view.scale];
  }

  function colourOf(i) {
    const status = STATUS_NAMES[col.event_status[i]];
    if (status !== "delivered") return COLOURS[status];
    if (col.event_retransmission[i] === 1) return COLOURS.retransmission;
    return COLOURS[TYPE_NAMES[col.event_type[i]]];
  }

  function draw() {
    const t = state.time;
    const w = canvas.clientWidth, h = canvas.clientHeight;
    ctx.clearRect(0, 0, w, h);
    const [ax, ay] = screen(-meta.area.width / 2, meta.area.height / 2);
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(ax, ay, meta.area.width * view.scale, meta.area.height * view.scale);
    ctx.strokeStyle = "#90a4ae";
    ctx.lineWidth = 1;
    ctx.strokeRect(ax, ay, meta.area.width * view.scale, meta.area.height * view.scale);

    const positions = positionsAt(t);
    const at = (id) => { const i = indexOf.get(id); return i === undefined ? null : positions[i]; };

    if (state.heat && meta.events) {
      const counts = collisionsSoFar(t);
      let most = 1;
      for (const c of counts.values()) most = Math.max(most, c);
      for (const [id, c] of counts) {
        const p = at(id);
        if (!p) continue;
        const [sx, sy] = screen(p.x, p.y);
        const r = 6 + 30 * Math.sqrt(c / most);
        const g = ctx.createRadialGradient(sx, sy, 0, sx, sy, r);
        g.addColorStop(0, `rgba(211,47,47,${0.25 + 0.5 * c / most})`);
        g.addColorStop(1, "rgba(211,47,47,0)");
        ctx.fillStyle = g;
        ctx.beginPath(); ctx.arc(sx, sy, r, 0, 2 * Math.PI); ctx.fill();
      }
    }

    if (state.message && state.message.hops.length) {
      ctx.strokeStyle = "rgba(255,193,7,0.85)";
      ctx.lineWidth = 8;
      ctx.lineCap = "round";
      for (const hop of state.message.hops) {
        const a = at(hop.sender), b = at(hop.receiver);
        if (!a || !b) continue;
        const [x0, y0] = screen(a.x, a.y), [x1, y1] = screen(b.x, b.y);
        ctx.beginPath(); ctx.moveTo(x0, y0); ctx.lineTo(x1, y1); ctx.stroke();
      }
      ctx.lineCap = "butt";
    }

    const active = activeAt(t, true);
    lastDrawn = active;
    for (const i of active) {
      const a = at(col.event_source[i]);
      if (!a) continue;
      const [x0, y0] = screen(a.x, a.y);
      const colour = colourOf(i);
      const [start, end] = interval(i);
      const f = end > start ? (t - start) / (end - start) : 1;
      const receiver = col.event_station[i] === NONE ? null : at(col.event_station[i]);
      ctx.strokeStyle = colour;
      ctx.fillStyle = colour;
      ctx.lineWidth = 2;
      ctx.setLineDash(STATUS_NAMES[col.event_status[i]] === "out_of_range" ? [5, 4] : []);
      if (receiver) {
        const [x1, y1] = screen(receiver.x, receiver.y);
        ctx.beginPath(); ctx.moveTo(x0, y0); ctx.lineTo(x1, y1); ctx.stroke();
        ctx.beginPath();
        ctx.arc(x0 + (x1 - x0) * f, y0 + (y1 - y0) * f, 3, 0, 2 * Math.PI);
        ctx.fill();
      } else {  // nobody heard it, or it went no further: a ring around its sender
        ctx.beginPath(); ctx.arc(x0, y0, 10 + 10 * f, 0, 2 * Math.PI); ctx.stroke();
      }
    }
    ctx.setLineDash([]);

    const neighbours = state.selectedStation !== null
      ? new Set(neighboursAt(state.selectedStation, t) || []) : new Set();
    ctx.font = "11px system-ui, sans-serif";
    const labels = positions.length <= LABELLED_STATIONS;
    for (const p of positions) {
      const [sx, sy] = screen(p.x, p.y);
      ctx.beginPath(); ctx.arc(sx, sy, 5, 0, 2 * Math.PI);
      ctx.fillStyle = p.inside ? (neighbours.has(p.id) ? "#00897b" : "#37474f") : "#cfd8dc";
      ctx.fill();
      if (labels) {
        ctx.fillStyle = p.inside ? "#263238" : "#90a4ae";
        ctx.fillText(String(p.id), sx + 7, sy - 6);
      }
      if (p.id === state.selectedStation) {
        ctx.strokeStyle = "#ff6f00"; ctx.lineWidth = 2;
        ctx.beginPath(); ctx.arc(sx, sy, 9, 0, 2 * Math.PI); ctx.stroke();
      }
    }
    state.frames += 1;
    const now = performance.now();
    if (state.firstFrameMs === null) state.firstFrameMs = now;
    state.lastFrameMs = now;
    showCounts(active.length);
  }

  function showCounts(shown) {
    const so = eventsSoFar(state.time);
    $("counts").textContent = `${meta.stations} stations   events ${so} of ${meta.events}` +
      `   on the air ${shown}`;
    $("time").value = String(state.time);
    $("slider").value = String(state.time);
  }

  // --- panels -----------------------------------------------------------------------------

  function cell(row, text) {
    const td = document.createElement("td");
    td.textContent = text;
    row.appendChild(td);
  }

  // The rows in a scrolled box, scrolled to the first row at or after the time shown.
  function eventTable(rows, highlight) {
    const box = document.createElement("div");
    box.className = "event-list";
    const table = document.createElement("table");
    box.appendChild(table);
    const head = document.createElement("tr");
    for (const h of ["time (s)", "type", "status", "hop", "msg"]) {
      const th = document.createElement("th"); th.textContent = h; head.appendChild(th);
    }
    table.appendChild(head);
    for (const i of rows) {
      const tr = document.createElement("tr");
      tr.className = "event-row" + (highlight && highlight.has(i) ? " current" : "");
      tr.dataset.row = String(i);
      cell(tr, col.event_time[i].toFixed(6));
      cell(tr, TYPE_TEXTS[col.event_type[i]] + (col.event_retransmission[i] ? " (again)" : ""));
      cell(tr, STATUS_TEXTS[col.event_status[i]]);
      const to = col.event_station[i] === NONE ? "-" : String(col.event_station[i]);
      cell(tr, `${col.event_source[i]} \u2192 ${to}`);
      cell(tr, String(col.event_message_id[i]));
      tr.addEventListener("click", () => seek(col.event_time[i]));
      table.appendChild(tr);
    }
    requestAnimationFrame(() => {
      const now = Array.from(table.rows).find((tr) => tr.dataset.row !== undefined &&
                                              col.event_time[Number(tr.dataset.row)] >= state.time);
      if (now) box.scrollTop = now.offsetTop - table.rows[0].offsetHeight;
    });
    return box;
  }

  function stationInfo(id) {
    const p = positionAt(indexOf.get(id), state.time);
    const neighbours = neighboursAt(id, state.time);
    return `Station ${id} at (${p.x.toFixed(2)}, ${p.y.toFixed(2)}), ` +
      `${p.inside ? "inside the area" : "outside the area"}. Neighbours now: ` +
      (neighbours === null ? "not known (the run used a path loss file)"
        : neighbours.length ? neighbours.join(", ") : "none");
  }

  function showStation() {
    const panel = $("station-panel");
    panel.textContent = "";
    const id = state.selectedStation;
    if (id === null) { panel.className = "empty"; panel.textContent = "Click a station."; return; }
    panel.className = "";
    const info = document.createElement("div");
    info.id = "station-info";
    info.textContent = stationInfo(id);
    panel.appendChild(info);
    const rows = stationEvents(id);
    const count = document.createElement("div");
    count.id = "station-event-count";
    count.textContent = `${rows.length} events sent or received` +
      (rows.length > PANEL_ROWS ? `, the ${PANEL_ROWS} nearest the time shown:` : ":");
    panel.appendChild(count);
    let shown = rows;
    if (rows.length > PANEL_ROWS) {
      let at = 0;
      while (at < rows.length && col.event_time[rows[at]] < state.time) ++at;
      const from = Math.max(0, Math.min(rows.length - PANEL_ROWS, at - PANEL_ROWS / 2));
      shown = rows.slice(from, from + PANEL_ROWS);
    }
    panel.appendChild(eventTable(shown, new Set(activeAt(state.time, false))));
  }

  function showMessage() {
    const panel = $("message-panel");
    panel.textContent = "";
    const m = state.message;
    if (!m) {
      panel.className = "empty";
      panel.textContent = "Pick a message id or click a Data transmission.";
      return;
    }
    panel.className = "";
    const info = document.createElement("div");
    info.id = "message-info";
    if (!m.found) info.textContent = `No traffic item has the message id ${m.message_id}.`;
    else if (!m.delivered) info.textContent = `Message ${m.message_id} from ${m.source} to ` +
      `${m.destination}, issued at ${m.issued_time} s, was not delivered.`;
    else info.textContent = `Message ${m.message_id} from ${m.source} to ${m.destination}: ` +
      `${m.hops.length} hops, delay ${m.delay_s.toFixed(6)} s (issued ${m.issued_time} s, ` +
      `delivered ${m.delivery_time.toFixed(6)} s).`;
    panel.appendChild(info);
    if (m.hops.length) panel.appendChild(eventTable(m.hops.map((h) => h.row), null));
  }

  function buildControls() {
    const types = $("filter-types"), statuses = $("filter-statuses");
    const box = (parent, name, text, list, k) => {
      const label = document.createElement("label");
      const input = document.createElement("input");
      input.type = "checkbox"; input.checked = true; input.id = `filter-${name}`;
      input.addEventListener("change", () => { list[k] = input.checked; redraw(); });
      label.appendChild(input);
      label.appendChild(document.createTextNode(" " + text));
      parent.appendChild(label);
    };
    TYPE_NAMES.forEach((n, k) => box(types, n, TYPE_TEXTS[k], state.types, k));
    STATUS_NAMES.forEach((n, k) => box(statuses, n, STATUS_TEXTS[k], state.statuses, k));
    for (const [id, key] of [["filter-from", "from"], ["filter-source", "source"],
                             ["filter-message", "messageId"]]) {
      $(id).addEventListener("input", () => {
        const v = $(id).value.trim();
        state[key] = v === "" || !Number.isFinite(Number(v)) ? null : Math.trunc(Number(v));
        redraw();
      });
    }
    $("heat").addEventListener("change", () => { state.heat = $("heat").checked; redraw(); });
    const legend = $("legend");
    const entries = TYPE_NAMES.map((n, k) => [COLOURS[n], `${TYPE_TEXTS[k]}, delivered`, false]);
    entries.push([COLOURS.retransmission, "retransmission, delivered", false]);
    entries.push([COLOURS.collision, STATUS_TEXTS[STATUS_NAMES.indexOf("collision")], false]);
    entries.push([COLOURS.out_of_range, STATUS_TEXTS[STATUS_NAMES.indexOf("out_of_range")], true]);
    entries.push([COLOURS.hops_limit_reached,
                  STATUS_TEXTS[STATUS_NAMES.indexOf("hops_limit_reached")], false]);
    for (const [colour, text, dashed] of entries) {
      const row = document.createElement("div");
      row.className = "legend-row";
      const sw = document.createElement("span");
      sw.className = "swatch" + (dashed ? " dashed" : "");
      sw.style.borderTopColor = colour;
      row.appendChild(sw);
      row.appendChild(document.createTextNode(text));
      legend.appendChild(row);
    }
    const note = document.createElement("div");
    note.className = "legend-row";
    note.textContent = "A line runs from the sending to the receiving station while the " +
      "transmission is on the air; a ring: nobody heard it. Grey stations are outside the area.";
    legend.appendChild(note);
    $("about").textContent = `${meta.program}: ${meta.files.trace}` +
      (meta.files.events ? `, ${meta.files.events}` : "") +
      (meta.files.items ? `, ${meta.files.items}` : "") +
      `; area ${meta.area.width} \u00d7 ${meta.area.height} ` +
      `(parameters from the ${meta.parameters_from}).`;

    const slider = $("slider");
    slider.max = String(meta.end_time);
    slider.addEventListener("input", () => seek(Number(slider.value)));
    $("time").addEventListener("change", () => seek(Number($("time").value)));
    $("play").addEventListener("click", () => setPlaying(!state.playing));
    $("speed").addEventListener("change", () => { state.speed = Number($("speed").value); });
    $("next").addEventListener("click", () => step(1));
    $("prev").addEventListener("click", () => step(-1));
    $("message-form").addEventListener("submit", (e) => {
      e.preventDefault();
      const v = $("message-id").value.trim();
      if (v !== "") selectMessage(Math.trunc(Number(v)));
    });
    document.addEventListener("keydown", (e) => {
      if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
      if (e.key === " ") { e.preventDefault(); setPlaying(!state.playing); }
      else if (e.key === "ArrowRight") step(1);
      else if (e.key === "ArrowLeft") step(-1);
    });
    canvas.addEventListener("click", (e) => pick(e.offsetX, e.offsetY));
    canvas.addEventListener("mousemove", (e) => hover(e.offsetX, e.offsetY));
    canvas.addEventListener("mouseleave", () => { $("tip").hidden = true; });
    window.addEventListener("resize", () => { fit(); redraw(); });
  }

  function nearestStation(px, py, within) {
    let best = null, bestD = within * within;
    for (const p of positionsAt(state.time)) {
      const [sx, sy] = screen(p.x, p.y);
      const d = (sx - px) ** 2 + (sy - py) ** 2;
      if (d <= bestD) { bestD = d; best = p.id; }
    }
    return best;
  }

  function nearestDataLine(px, py, within) {
    let best = null, bestD = within;
    for (const i of lastDrawn) {
      if (col.event_type[i] !== DATA || col.event_station[i] === NONE) continue;
      const a = positionAt(indexOf.get(col.event_source[i]), state.time);
      const b = positionAt(indexOf.get(col.event_station[i]), state.time);
      const [x0, y0] = screen(a.x, a.y), [x1, y1] = screen(b.x, b.y);
      const dx = x1 - x0, dy = y1 - y0, len = dx * dx + dy * dy;
      const f = len ? Math.max(0, Math.min(1, ((px - x0) * dx + (py - y0) * dy) / len)) : 0;
      const d = Math.hypot(px - (x0 + f * dx), py - (y0 + f * dy));
      if (d <= bestD) { bestD = d; best = i; }
    }
    return best;
  }

  function pick(px, py) {
    const id = nearestStation(px, py, 10);
    if (id !== null) { selectStation(id); return; }
    const line = nearestDataLine(px, py, 6);
    if (line !== null) selectMessage(col.event_message_id[line]);
  }

  function hover(px, py) {
    const id = nearestStation(px, py, 10);
    const tip = $("tip");
    if (id === null) { tip.hidden = true; return; }
    tip.textContent = `station ${id}`;
    tip.style.left = `${px + 12}px`;
    tip.style.top = `${py - 8}px`;
    tip.hidden = false;
  }

  // --- the clock --------------------------------------------------------------------------

  function clampTime(t) {
    return Math.min(Math.max(Number.isFinite(t) ? t : 0, 0), meta.end_time);
  }

  function redraw() {
    if (!state.ready) return;
    draw();
    if (state.selectedStation !== null) showStation();
  }

  function seek(t) {
    state.time = clampTime(t);
    redraw();
  }

  function step(direction) {
    if (!meta.events) return;
    const t = state.time;
    if (direction > 0) {
      for (let i = lastAtOrBefore(col.event_time, 0, meta.events, t) + 1; i < meta.events; ++i) {
        if (passes(i)) { seek(col.event_time[i]); return; }
      }
    } else {
      for (let i = lastAtOrBefore(col.event_time, 0, meta.events, t); i >= 0; --i) {
        if (col.event_time[i] < t && passes(i)) { seek(col.event_time[i]); return; }
      }
    }
  }

  let lastTick = null;
  let frameRequest = 0;  // the one pending animation frame of the clock
  function tick(now) {
    frameRequest = 0;
    if (!state.playing) { lastTick = null; return; }
    if (lastTick !== null) {
      state.time = clampTime(state.time + (now - lastTick) / 1000 * state.speed);
      if (state.time >= meta.end_time) state.playing = false;
    }
    lastTick = now;
    draw();
    // While playing, the panel's first line follows the station (its list stays as it was
    // until the next pause or seek: rebuilding it at every frame would cost frames).
    if (state.selectedStation !== null && $("station-info")) {
      $("station-info").textContent = stationInfo(state.selectedStation);
    }
    if (!state.playing && state.selectedStation !== null) showStation();
    $("play").textContent = state.playing ? "Pause" : "Play";
    if (state.playing) frameRequest = requestAnimationFrame(tick);
  }

  function setPlaying(on) {
    state.playing = Boolean(on) && state.time < meta.end_time;
    $("play").textContent = state.playing ? "Pause" : "Play";
    if (frameRequest) cancelAnimationFrame(frameRequest);
    frameRequest = 0;
    lastTick = null;
    if (state.playing) frameRequest = requestAnimationFrame(tick);
  }

  function selectStation(id) {
    state.selectedStation = id === null || !indexOf.has(id) ? null : id;
    redraw();
    showStation();
  }

  function selectMessage(id) {
    state.message = id === null ? null : messagePath(id);
    $("message-id").value = id === null ? "" : String(id);
    showMessage();
    redraw();
    return state.message;
  }

  // --- the interface for tests and scripts ------------------------------------------------

  window.quillmarshView = {
    meta,
    get ready() { return state.ready; },
    get error() { return state.error; },
    get time() { return state.time; },
    get playing() { return state.playing; },
    get frames() { return state.frames; },
    get firstFrameMs() { return state.firstFrameMs; },
    get selectedStation() { return state.selectedStation; },
    stationIds: () => Array.from(col.station_ids || []),
    positions: () => positionsAt(state.time),
    seek, setPlaying, step, selectStation, selectMessage,
    setSpeed: (s) => { state.speed = Number(s); $("speed").value = String(s); },
    // The events on the air at the time shown (file rows, 0 for the first after the header):
    // all of them, or those that the filters let through and the canvas draws.
    activeRows: () => activeAt(state.time, false),
    drawnRows: () => lastDrawn.slice(),
    event: (row) => eventRecord(row),
    stationEventRows: (id) => stationEvents(id).slice(),
    neighbours: (id) => neighboursAt(id, state.time),
    message: () => state.message,
    // What the heat map marks: the collisions so far at each station, as [id, count] by id.
    collisionsSoFar: () => Array.from(collisionsSoFar(state.time)).sort((a, b) => a[0] - b[0]),
    get heat() { return state.heat; },
    tooltip: () => ($("tip").hidden ? null : $("tip").textContent),
    // Where a station is drawn, in the canvas's CSS pixels from the page's top left corner.
    screenOf: (id) => {
      const p = positionAt(indexOf.get(id), state.time);
      const [sx, sy] = screen(p.x, p.y);
      const box = canvas.getBoundingClientRect();
      return { x: box.left + sx, y: box.top + sy };
    },
  };

  unpack().then(() => {
    buildControls();
    fit();
    state.ready = true;
    $("loading").remove();
    draw();
  }).catch((error) => {
    state.error = String(error && error.message || error);
    $("loading").textContent = `This page cannot show its run: ${state.error}`;
    $("loading").className = "error";
  });
})();

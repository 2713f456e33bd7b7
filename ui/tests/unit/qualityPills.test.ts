import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { QualityPills, qualityLabels } from '../../src/components/QualityPills';

const none = { blurry: false, nearDuplicate: false, dark: false, blown: false };

test('quality flags are listed in display order, each set flag once', () => {
  assert.deepEqual(qualityLabels(none), []);
  assert.deepEqual(qualityLabels({ ...none, blown: true, blurry: true }), ['May be blurry', 'Blown']);
  assert.deepEqual(qualityLabels({ blurry: true, nearDuplicate: true, dark: true, blown: true }), [
    'May be blurry',
    'Similar',
    'Dark',
    'Blown',
  ]);
});

test('QualityPills draws warning pills in the row for its place, and nothing without flags', () => {
  const render = (photo: typeof none, overCard: boolean) =>
    renderToStaticMarkup(createElement(QualityPills, { photo, overCard }));
  assert.equal(render(none, true), '');
  assert.equal(render(none, false), '');
  assert.equal(
    render({ ...none, nearDuplicate: true, dark: true }, true),
    '<span class="card-flags"><span class="pill warn">Similar</span><span class="pill warn">Dark</span></span>',
  );
  assert.equal(render({ ...none, blurry: true }, false), '<span class="flag-row"><span class="pill warn">May be blurry</span></span>');
});

export const GENERIC_FAILURE = 'Something went wrong.';

/**
 * The text shown for a failure: a text as it is (the back end's sentences), an
 * error's message, and a general sentence for anything else. An error whose
 * message is empty also gives the general sentence, so no banner is ever blank.
 */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message !== '' ? failure.message : GENERIC_FAILURE;
  return GENERIC_FAILURE;
}
